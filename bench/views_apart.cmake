# Five enrolled views kept apart against the merged template, and how small a view's ridge
# picture could be coded (docs/matcher.md): the real sets beside the checkout, as wgeval reads them.
add_executable(views_apart views_apart.cpp)
target_link_libraries(views_apart PRIVATE wgeval_measure)
