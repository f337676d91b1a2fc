# minicom with the README's quorlink entries as its file transfer
# protocols, through tmux; skipped when minicom is not installed.
if(TARGET quorlink AND TARGET linesim)
  quorlink_script_tests(minicom send receive auto)
  set_tests_properties(minicom_send minicom_receive minicom_auto PROPERTIES SKIP_RETURN_CODE 77)
  # Seconds each takes: the receiver behind the sender waits 10 for its
  # closing exchange.
  set_tests_properties(minicom_send PROPERTIES COST 24)
  set_tests_properties(minicom_receive minicom_auto PROPERTIES COST 14)
endif()
