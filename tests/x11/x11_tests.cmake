# The desktop programs in a real X server (Xvfb) under a real window manager (openbox), worked
# through the pointer and the keyboard (xdotool): what a person sees and can reach. Each test
# case starts its own server. Labelled x11, beside the offscreen tests of the same programs.
add_library(wg_x11_test_support STATIC x11/x11_fixture.cpp)
target_link_libraries(wg_x11_test_support PUBLIC wg_gui_test_support wg_kit_test_support)

# wg_add_x11_test(NAME source... LIBS lib...): a program's windows on the real screen; its
# pictures go to the build's artifacts folder.
function(wg_add_x11_test name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  wg_add_test(${name} ${ARG_UNPARSED_ARGUMENTS} LIBS ${ARG_LIBS} wg_x11_test_support LABEL x11)
  target_compile_definitions(${name} PRIVATE WG_ARTIFACT_DIR="${WG_ARTIFACT_DIR}")
endfunction()

wg_add_x11_test(transaction_demo_x11_test x11/transaction_demo_x11_test.cpp
  LIBS transaction_demo_core)
wg_add_x11_test(extended_demo_x11_test x11/extended_demo_x11_test.cpp LIBS extended_demo_core)
wg_add_x11_test(capture_tool_x11_test x11/capture_tool_x11_test.cpp LIBS capture_tool_core)
wg_add_x11_test(basic_demo_x11_test x11/basic_demo_x11_test.cpp LIBS basic_demo_core)
wg_add_x11_test(ventolog_x11_test x11/ventolog_x11_test.cpp ventolog/viewer_fixture.cpp
  LIBS ventolog_core util)
add_dependencies(ventolog_x11_test wgtrace)
target_compile_definitions(ventolog_x11_test PRIVATE WG_TRACE_TOOL="$<TARGET_FILE:wgtrace>")

# The programs as built, each started on its own.
wg_add_x11_test(programs_x11_test x11/programs_x11_test.cpp LIBS wg_platform)
add_dependencies(programs_x11_test WGHighPerformanceAPIDemo WhorlgateAPIDemo WGServicesAPIDemo
  WGImageCapture Ventolog)
target_compile_definitions(programs_x11_test PRIVATE
  WG_TRANSACTION_DEMO="$<TARGET_FILE:WGHighPerformanceAPIDemo>"
  WG_BASIC_DEMO="$<TARGET_FILE:WhorlgateAPIDemo>"
  WG_EXTENDED_DEMO="$<TARGET_FILE:WGServicesAPIDemo>"
  WG_CAPTURE_TOOL="$<TARGET_FILE:WGImageCapture>"
  WG_VENTOLOG="$<TARGET_FILE:Ventolog>")
