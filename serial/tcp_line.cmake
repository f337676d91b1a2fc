target_sources(quorlink_serial PRIVATE tcp_line.cc)
quorlink_test(tcp_line_test tcp_line_test.cc LIBS quorlink_serial)
