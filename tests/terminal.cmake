# quorlink wrap and quorlink term in tmux, with transfers both ways.
if(TARGET quorlink AND TARGET linesim)
  quorlink_script_tests(terminal wrap-receive wrap-send wrap-noise wrap-resize term-receive term-send
                        wrap-header-loop wrap-leave-boxes term-leave-transfer)
endif()
