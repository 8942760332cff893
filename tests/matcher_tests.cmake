# The matcher library and the synthetic fingers it is measured on.
wg_add_test(matcher_test matcher/matcher_test.cpp matcher/probe_test.cpp LIBS bii_dll wg_fingers)
# The pairing's ridge overlay on its own, from the pipeline's objects.
wg_add_test(ridges_test matcher/ridges_test.cpp LIBS bii_pipeline)
wg_add_test(cylinders_test matcher/cylinders_test.cpp LIBS bii_pipeline)
wg_add_test(template_test matcher/template_test.cpp LIBS bii_pipeline wg_fingers)
wg_add_test(fingers_test matcher/fingers_test.cpp LIBS wg_fingers)
