# Whole transfers between two quorlink processes are measured by
# scripts/bench.sh; this program reads the sender's side of the line from
# linesim's log and prints the subpacket lengths it used.
add_executable(subpacket_lengths ${CMAKE_CURRENT_LIST_DIR}/subpacket_lengths.cc)
