add_executable(bench_linesim ${CMAKE_CURRENT_LIST_DIR}/bench_linesim.cc)
add_dependencies(bench_linesim linesim)
