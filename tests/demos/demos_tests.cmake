# The demonstration programs: their real windows on the offscreen platform, in the test's own
# process with the client library linked statically and attached to the real WGServer, whose
# simulated sensor wgsensor directs.
add_library(wg_kit_test_support STATIC support/kit_fixture.cpp)
target_link_libraries(wg_kit_test_support PUBLIC wg_test_support wgrpc_static)
add_dependencies(wg_kit_test_support WGServer wgsensor)
target_compile_definitions(wg_kit_test_support PUBLIC
  WG_SERVER="$<TARGET_FILE:WGServer>"
  WG_SENSOR="$<TARGET_FILE:wgsensor>")

wg_add_test(demo_display_test demos/display_test.cpp
  LIBS wg_demo_common wg_gui_test_support wgrpc_static)

# wg_add_demo_test(NAME SOURCE CORE): a demo's window with the real server; its pictures go to
# the build's artifacts folder.
function(wg_add_demo_test name source core)
  wg_add_test(${name} ${source} LIBS ${core} wg_kit_test_support wg_gui_test_support)
  target_compile_definitions(${name} PRIVATE WG_ARTIFACT_DIR="${WG_ARTIFACT_DIR}")
endfunction()

wg_add_demo_test(transaction_demo_test demos/transaction_demo_test.cpp transaction_demo_core)

# WhorlgateAPIDemo: its window with the real server, and a picture of it streaming a finger.
wg_add_demo_test(basic_demo_test demos/basic_demo_test.cpp basic_demo_core)

# WGImageCapture: its window with the real server, the files it saves and a picture of it; and
# with a real reader, libfprint's virtual_image, behind the server.
wg_add_demo_test(capture_tool_test demos/capture_tool_test.cpp capture_tool_core)
target_link_libraries(capture_tool_test PRIVATE wg_reader_feeder wg_server_core)

# WGServicesAPIDemo: its window with the real server, and a picture of it during an acquisition.
wg_add_demo_test(extended_demo_test demos/extended_demo_test.cpp extended_demo_core)
