# quorlink wrap against a far side that cannot be trusted, in tmux: a cat of
# a recorded session, type-ahead into the boxes, an attention string.
if(TARGET quorlink AND TARGET linesim AND TARGET sender_peer)
  quorlink_script_tests(far_side cat-replay cat-replay-accept cat-replay-headless type-ahead-exists
                        type-ahead-path attention no-sender)
endif()
