target_sources(quorlink_display PRIVATE box.cc)
quorlink_test(box_test box_test.cc LIBS quorlink_display)
