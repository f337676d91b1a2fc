target_sources(quorlink_serial PRIVATE
  serial_port.cc
  line_speed.cc
)
quorlink_test(serial_port_test serial_port_test.cc LIBS quorlink_serial)
