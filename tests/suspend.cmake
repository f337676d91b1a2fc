# Ctrl-Z and fg with -P- on a terminal, under dash and bash in tmux.
if(TARGET quorlink AND TARGET linesim)
  quorlink_script_tests(suspend dash-line bash-line dash-own bash-own)
  set_tests_properties(suspend_dash-line suspend_bash-line suspend_dash-own suspend_bash-own
                       PROPERTIES SKIP_RETURN_CODE 77)
endif()
