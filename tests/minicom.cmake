# minicom with the README's quorlink entries as its file transfer
# protocols, through tmux; skipped when minicom is not installed.
if(TARGET quorlink AND TARGET linesim)
  quorlink_script_tests(minicom send receive auto)
  set_tests_properties(minicom_send minicom_receive minicom_auto PROPERTIES SKIP_RETURN_CODE 77)
endif()
