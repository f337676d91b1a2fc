# Noticing the start of a session in what a terminal shows.
target_sources(quorlink_zmodem PRIVATE
  session_start_detector.cc
)

quorlink_test(session_start_detector_test session_start_detector_test.cc LIBS quorlink_test_line)

# Arbitrary output cut into arbitrary blocks.
quorlink_fuzzer(session_start_detector_fuzz session_start_detector_fuzz.cc LIBS quorlink_zmodem)
