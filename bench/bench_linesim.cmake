add_executable(bench_linesim ${CMAKE_CURRENT_LIST_DIR}/bench_linesim.cc)
target_link_libraries(bench_linesim PRIVATE quorlink_tools)
add_dependencies(bench_linesim linesim)
