target_sources(quorlink_serial PRIVATE
  line.cc
  descriptor_line.cc
  serial_port.cc
  line_speed.cc
  port_hints.cc
)
quorlink_test(serial_port_test serial_port_test.cc LIBS quorlink_serial quorlink_driver)
quorlink_test(descriptor_line_test descriptor_line_test.cc LIBS quorlink_serial quorlink_driver)
quorlink_test(serial_linesim_test serial_linesim_test.cc LIBS quorlink_serial quorlink_driver quorlink_tools
              DEFINES LINESIM_PATH="$<TARGET_FILE:linesim>" DEPENDS linesim)
quorlink_test(port_hints_test port_hints_test.cc LIBS quorlink_serial)
quorlink_test(line_output_test line_output_test.cc LIBS quorlink_serial)
