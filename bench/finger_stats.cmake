# The figures the synthetic fingers are held to against real pictures (docs/matcher.md).
add_executable(finger_stats finger_stats.cpp)
target_link_libraries(finger_stats PRIVATE wg_fingers)
