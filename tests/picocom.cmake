# picocom with quorlink -P- as its transfer commands, through tmux; skipped
# when picocom is not installed.
if(TARGET quorlink AND TARGET linesim)
  quorlink_script_tests(picocom send receive)
  set_tests_properties(picocom_send picocom_receive PROPERTIES SKIP_RETURN_CODE 77)
endif()
