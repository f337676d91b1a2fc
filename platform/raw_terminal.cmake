# The user's terminal for a relay: raw mode, and window size changes.
target_sources(quorlink_platform PRIVATE
  raw_terminal.cc
  window_change.cc
)
