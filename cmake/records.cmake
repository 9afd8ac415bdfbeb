# Unicode character properties: quoting shell words, trimming shell identifiers and
# usage texts, lower-casing names in the file tree.
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc)
target_link_libraries(vantorel_core PUBLIC PkgConfig::ICU)
