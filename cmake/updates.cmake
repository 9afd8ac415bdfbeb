# Updates: the HTTPS client is libcurl. The update server's host is a build setting.
pkg_check_modules(LIBCURL REQUIRED IMPORTED_TARGET libcurl)
target_link_libraries(vantorel_core PUBLIC PkgConfig::LIBCURL)
set(VANTOREL_UPDATE_HOST "updates.vantorel.app" CACHE STRING "Host of the update server that publishes the manifest")
set_property(SOURCE ${CMAKE_SOURCE_DIR}/src/updates/updater.cpp APPEND PROPERTY
  COMPILE_DEFINITIONS VANTOREL_UPDATE_HOST="${VANTOREL_UPDATE_HOST}")
