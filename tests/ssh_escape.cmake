# Uploads through a relay that acts on ssh's escapes, one test per case.
if(TARGET quorlink AND TARGET linesim)
  quorlink_script_tests(ssh_escape stdio seven-bit wrap)
endif()
