# The terminal of `term` and `wrap`: the user's terminal joined to the far side.
target_sources(quorlink_driver PRIVATE
  newline_map.cc
  terminal_relay.cc
  terminal_mode.cc
)

quorlink_test(terminal_relay_test terminal_relay_test.cc LIBS quorlink_driver)
