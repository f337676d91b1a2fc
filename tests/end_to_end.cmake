# Two real quorlink processes over the line simulator, one test per case.
if(TARGET quorlink AND TARGET linesim)
  quorlink_script_tests(end_to_end batch noisy resume checked-resume rates skip-existing escape stalled-terminal
                        nothing results)
  # 3 GiB across the line takes minutes and 3 GiB of disk: it runs only
  # when asked for, QUORLINK_LARGE=1 ctest -L large, and is skipped otherwise.
  quorlink_script_tests(end_to_end large)
  set_tests_properties(end_to_end_large PROPERTIES TIMEOUT 900 LABELS large SKIP_RETURN_CODE 77)
endif()

# The status window in terminals of several sizes and kinds, through tmux.
if(TARGET quorlink AND TARGET linesim)
  quorlink_script_tests(window 80x24 80x25 120x40 resize 60x20 dumb ascii no_colour)
endif()
