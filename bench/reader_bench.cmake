# A real reader's picture to the client's image event: libfprint's virtual_image reader behind
# the real WGServer, fed by the tests' feeder.
if(TARGET WGServer AND TARGET wg_reader_feeder)
  add_executable(reader_bench reader_bench.cpp)
  target_link_libraries(reader_bench PRIVATE wg_bench_support wg_reader_feeder wgrpc_static)
  add_dependencies(reader_bench WGServer wgsensor)
  target_compile_definitions(reader_bench PRIVATE WG_SERVER_PROGRAM="$<TARGET_FILE:WGServer>"
    WG_SENSOR_PROGRAM="$<TARGET_FILE:wgsensor>")
endif()

# The same real prints presented with wgsensor images and through the reader: the outcomes of
# enrollment and identification side by side.
if(TARGET WGServer AND TARGET wg_reader_feeder)
  add_executable(reader_outcomes reader_outcomes.cpp)
  target_link_libraries(reader_outcomes PRIVATE wg_bench_support wg_reader_feeder wg_platform)
  add_dependencies(reader_outcomes WGServer wgsensor wgcli)
  target_compile_definitions(reader_outcomes PRIVATE WG_SERVER_PROGRAM="$<TARGET_FILE:WGServer>"
    WG_SENSOR_PROGRAM="$<TARGET_FILE:wgsensor>" WG_CLI_PROGRAM="$<TARGET_FILE:wgcli>"
    WG_FINGERPRINTS="${CMAKE_SOURCE_DIR}/../shared/fingerprints")
endif()
