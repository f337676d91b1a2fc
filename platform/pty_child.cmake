# A command on a new pseudo-terminal.
target_sources(quorlink_platform PRIVATE
  pty_child.cc
)

quorlink_test(pty_child_test pty_child_test.cc LIBS quorlink_platform)
