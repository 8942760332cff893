# Five enrolled views each kept whole against the template an enrollment makes of them, and how
# right and how small a view's ridge picture is coded (docs/matcher.md): the real sets beside the
# checkout, as wgeval reads them. The ridge code is the matcher's own, from its pipeline.
add_executable(views_apart views_apart.cpp)
target_link_libraries(views_apart PRIVATE wgeval_measure bii_pipeline)
