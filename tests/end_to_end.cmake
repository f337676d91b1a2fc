# Two real quorlink processes over the line simulator, one test per case.
if(TARGET quorlink AND TARGET linesim)
  quorlink_script_tests(end_to_end batch noisy resume skip-existing escape nothing)
  # The ESC case drives a real terminal through tmux.
  set_tests_properties(end_to_end_escape PROPERTIES RUN_SERIAL TRUE)
endif()
