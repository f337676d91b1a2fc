# Our scripted ZMODEM receiver, for the sender's tests.
add_library(quorlink_receiver_peer STATIC receiver_peer.cc)
target_link_libraries(quorlink_receiver_peer PUBLIC quorlink_tools quorlink_zmodem quorlink_serial
                      quorlink_display quorlink_files quorlink_platform quorlink_driver)
