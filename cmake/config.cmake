# The embedded web UI's files are Brotli streams, decoded per request.
pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)
target_link_libraries(vantorel_core PUBLIC PkgConfig::BROTLIDEC)
