# The command-line tools against the real server.
wg_add_test(wgcli_test tools/wgcli_test.cpp)
add_dependencies(wgcli_test WGServer wgcli wgsensor)
target_compile_definitions(wgcli_test PRIVATE
  WG_SERVER="$<TARGET_FILE:WGServer>"
  WG_CLI="$<TARGET_FILE:wgcli>"
  WG_SENSOR="$<TARGET_FILE:wgsensor>")

# The evaluation tool on folders of pictures; the real sets beside the checkout when they are
# there.
wg_add_test(wgeval_test tools/wgeval_test.cpp)
add_dependencies(wgeval_test wgeval)
target_compile_definitions(wgeval_test PRIVATE
  WG_EVAL="$<TARGET_FILE:wgeval>"
  WG_FINGERPRINTS="${CMAKE_SOURCE_DIR}/../shared/fingerprints")

# wgsensor's pictures through the real server: synthetic impressions, and the real sample sets
# when they lie beside the checkout.
wg_add_test(wgsensor_test tools/wgsensor_test.cpp LIBS wg_fingers)
add_dependencies(wgsensor_test WGServer wgcli wgsensor)
target_compile_definitions(wgsensor_test PRIVATE
  WG_SERVER="$<TARGET_FILE:WGServer>"
  WG_CLI="$<TARGET_FILE:wgcli>"
  WG_SENSOR="$<TARGET_FILE:wgsensor>"
  WG_REAL_FINGERPRINTS="${CMAKE_SOURCE_DIR}/../shared/fingerprints")

# A real fingerprint reader through libfprint: its virtual_image reader fed by the test, behind
# the real server, with wgsensor and wgcli; the real sample sets when they lie beside the
# checkout.
wg_add_test(reader_test tools/reader_test.cpp LIBS wg_reader_feeder wg_server_core)
add_dependencies(reader_test WGServer wgcli wgsensor)
target_compile_definitions(reader_test PRIVATE
  WG_SERVER="$<TARGET_FILE:WGServer>"
  WG_CLI="$<TARGET_FILE:wgcli>"
  WG_SENSOR="$<TARGET_FILE:wgsensor>"
  WG_REAL_FINGERPRINTS="${CMAKE_SOURCE_DIR}/../shared/fingerprints")
