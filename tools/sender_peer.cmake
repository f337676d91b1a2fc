# Our own scripted ZMODEM sender, for the receiver's tests.
add_library(quorlink_sender_peer STATIC sender_peer.cc)
target_link_libraries(quorlink_sender_peer PUBLIC quorlink_tools quorlink_protocol quorlink_platform)
find_package(Threads REQUIRED)
target_link_libraries(quorlink_sender_peer PUBLIC Threads::Threads)

# The same sender as a program on a pseudo-terminal: bin/sender_peer.
add_executable(sender_peer sender_peer_main.cc)
target_link_libraries(sender_peer PRIVATE quorlink_sender_peer util)
