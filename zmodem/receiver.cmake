target_sources(quorlink_zmodem PRIVATE
  receive_session.cc
  incoming_file.cc
  data_reception.cc
)

quorlink_test(incoming_file_test incoming_file_test.cc LIBS quorlink_zmodem quorlink_driver)
quorlink_test(receive_session_test receive_session_test.cc LIBS quorlink_zmodem quorlink_sender_peer quorlink_driver)
# The program itself against the scripted sender over a pseudo-terminal.
quorlink_test(receive_program_test receive_program_test.cc LIBS quorlink_sender_peer util)
target_compile_definitions(receive_program_test PRIVATE
                           QUORLINK_PROGRAM="$<TARGET_FILE:quorlink>")
add_dependencies(receive_program_test quorlink)

# Arbitrary file information into the parser.
quorlink_fuzzer(incoming_file_fuzz incoming_file_fuzz.cc LIBS quorlink_zmodem)
