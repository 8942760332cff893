# The matcher's work calls on synthetic impressions and on real prints when the sample sets lie
# beside the checkout: one build, five views made into one template, one comparison (the probe's
# feature extraction included, and kept as in an identification), full and small template.
add_executable(matcher_bench matcher_bench.cpp)
target_link_libraries(matcher_bench PRIVATE bii_dll wg_fingers benchmark::benchmark_main)
target_compile_definitions(matcher_bench PRIVATE
  WG_FINGERPRINTS="${CMAKE_SOURCE_DIR}/../shared/fingerprints")
