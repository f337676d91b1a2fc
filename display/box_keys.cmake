target_sources(quorlink_display PRIVATE box_keys.cc)
quorlink_test(box_keys_test box_keys_test.cc LIBS quorlink_display)
