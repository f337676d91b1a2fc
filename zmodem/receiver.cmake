target_sources(quorlink_zmodem PRIVATE
  receive_session.cc
  incoming_file.cc
  data_reception.cc
  file_crc.cc
)

quorlink_test(incoming_file_test incoming_file_test.cc LIBS quorlink_zmodem quorlink_driver)
quorlink_test(receive_session_test receive_session_test.cc LIBS quorlink_zmodem quorlink_sender_peer quorlink_driver)
# The program itself against the scripted sender over a pseudo-terminal.
quorlink_test(receive_program_test receive_program_test.cc LIBS quorlink_sender_peer util
              DEFINES QUORLINK_PROGRAM="$<TARGET_FILE:quorlink>" DEPENDS quorlink)

# Arbitrary file information into the parser.
quorlink_fuzzer(incoming_file_fuzz incoming_file_fuzz.cc LIBS quorlink_zmodem)
quorlink_test(stop_restore_test stop_restore_test.cc LIBS quorlink_zmodem quorlink_sender_peer quorlink_driver util)
