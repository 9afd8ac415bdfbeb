# Workspace records: Unicode character properties for quoting shell words and
# trimming shell identifiers.
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc)
target_link_libraries(vantorel_core PUBLIC PkgConfig::ICU)
