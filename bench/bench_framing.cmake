# Data subpackets encoded and decoded over a socket pair, next to a plain
# CRC-32 pass: bin/bench_framing prints MiB/s for each.
add_executable(bench_framing bench_framing.cc)
target_link_libraries(bench_framing PRIVATE quorlink_test_line)
