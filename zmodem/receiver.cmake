target_sources(quorlink_zmodem PRIVATE
  receive_session.cc
  incoming_file.cc
  data_reception.cc
)

quorlink_test(incoming_file_test incoming_file_test.cc LIBS quorlink_zmodem)
quorlink_test(receive_session_test receive_session_test.cc LIBS quorlink_zmodem quorlink_sender_peer)
