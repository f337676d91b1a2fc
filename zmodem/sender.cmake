# The sending side: the session and batch, and one file's transmission.
target_sources(quorlink_zmodem PRIVATE send_session.cc file_sender.cc)

quorlink_test(file_sender_test file_sender_test.cc LIBS quorlink_receiver_peer quorlink_zmodem)
quorlink_test(send_session_test send_session_test.cc LIBS quorlink_receiver_peer quorlink_zmodem)
