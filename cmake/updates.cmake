# Updates: the HTTPS client is libcurl, opened on the first request (updates/libraries.h):
# only its headers here. The update server's host is a build setting.
pkg_check_modules(LIBCURL REQUIRED IMPORTED_TARGET libcurl)
target_include_directories(vantorel_core PUBLIC $<TARGET_PROPERTY:PkgConfig::LIBCURL,INTERFACE_INCLUDE_DIRECTORIES>)
set(VANTOREL_UPDATE_HOST "updates.vantorel.app" CACHE STRING "Host of the update server that publishes the manifest")
set_property(SOURCE ${CMAKE_SOURCE_DIR}/src/updates/updater.cpp APPEND PROPERTY
  COMPILE_DEFINITIONS VANTOREL_UPDATE_HOST="${VANTOREL_UPDATE_HOST}")
# The test build's hooks make the update requests trust the end-to-end suite's
# own certificate authority; the program of the run command has no such switch.
if(VANTOREL_TEST_HOOKS)
  set_property(SOURCE ${CMAKE_SOURCE_DIR}/src/updates/updater.cpp APPEND PROPERTY
    COMPILE_DEFINITIONS VANTOREL_TEST_HOOKS=1)
endif()
