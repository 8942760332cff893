# The fuzz build: every library the fuzz targets link is instrumented for libFuzzer's coverage
# (but for the sources coverage-ignore.txt names) and checked by AddressSanitizer (leaks
# included) and UndefinedBehaviorSanitizer; only the targets themselves link libFuzzer's main.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "WG_FUZZ needs clang: configure with CC=clang CXX=clang++")
endif()
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
  -fno-omit-frame-pointer
  -fsanitize-coverage-ignorelist=${CMAKE_CURRENT_LIST_DIR}/coverage-ignore.txt)
add_link_options(-fsanitize=address,undefined)
