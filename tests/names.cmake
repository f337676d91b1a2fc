# File names both ways between real processes over the line simulator,
# with and without -8, one test per case.
if(TARGET quorlink AND TARGET linesim AND TARGET sender_peer)
  quorlink_script_tests(names receive receive-dos send send-dos two-reports)
endif()
