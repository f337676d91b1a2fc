# The framing: block checks, timed reads, frame transmitter and receiver.
target_sources(quorlink_zmodem PRIVATE
  timed_input.cc
  transmitter.cc
  frame_receiver.cc
)

# A port on one end of a socket pair with the far side on the other, for
# tests, fuzzing and benchmarks.
add_library(quorlink_test_line STATIC framing_test_line.cc)
target_link_libraries(quorlink_test_line PUBLIC quorlink_zmodem quorlink_display quorlink_driver)

quorlink_test(crc_test crc_test.cc LIBS quorlink_zmodem)
quorlink_test(timed_input_test timed_input_test.cc LIBS quorlink_test_line)
quorlink_test(transmitter_test transmitter_test.cc LIBS quorlink_test_line)
quorlink_test(stop_while_streaming_test stop_while_streaming_test.cc LIBS quorlink_test_line)
quorlink_test(frame_receiver_test frame_receiver_test.cc LIBS quorlink_test_line)

# Arbitrary bytes into the header search and the subpacket reader.
quorlink_fuzzer(frame_receiver_fuzz frame_receiver_fuzz.cc LIBS quorlink_test_line)
