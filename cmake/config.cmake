# The embedded web UI's files are Brotli streams, decoded per request.
pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)
target_link_libraries(vantorel_core PUBLIC PkgConfig::BROTLIDEC)

# The asset tests make their own Brotli streams. The test target is defined
# later, so the link is added once the top-level directory is done.
pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
function(vantorel_link_test_brotli)
  if(TARGET vantorel_tests)
    target_link_libraries(vantorel_tests PRIVATE PkgConfig::BROTLIENC)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL vantorel_link_test_brotli)
