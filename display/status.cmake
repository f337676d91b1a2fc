target_sources(quorlink_display PRIVATE
  screen_text.cc
  line_printer.cc
  progress_printer.cc
  status_log.cc
  status_screen.cc
  status_fields.cc
  status_window.cc
  transfer_rate.cc
)
quorlink_test(status_screen_test status_screen_test.cc LIBS quorlink_display)
quorlink_test(status_fields_test status_fields_test.cc LIBS quorlink_display)
quorlink_test(progress_printer_test progress_printer_test.cc LIBS quorlink_display)
quorlink_test(status_log_test status_log_test.cc LIBS quorlink_display)
