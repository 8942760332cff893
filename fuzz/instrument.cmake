# The fuzz build: every library the fuzz targets link is instrumented for libFuzzer's coverage
# (but for the sources coverage-ignore.txt names) and checked by AddressSanitizer (leaks
# included) and UndefinedBehaviorSanitizer; only the targets themselves link libFuzzer's main.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "WG_FUZZ needs clang: configure with CC=clang CXX=clang++")
endif()
set(WG_COVERAGE_IGNORE ${CMAKE_CURRENT_LIST_DIR}/coverage-ignore.txt)
# The compiler does not tell the build that its objects depend on the list: a digest of the list
# among the flags makes every object compile anew when the list changes.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${WG_COVERAGE_IGNORE})
file(MD5 ${WG_COVERAGE_IGNORE} WG_COVERAGE_IGNORE_DIGEST)
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
  -fno-omit-frame-pointer -fsanitize-coverage-ignorelist=${WG_COVERAGE_IGNORE}
  -DWG_COVERAGE_IGNORE_DIGEST=${WG_COVERAGE_IGNORE_DIGEST})
add_link_options(-fsanitize=address,undefined)
