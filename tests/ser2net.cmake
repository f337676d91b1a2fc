# quorlink over TCP through ser2net configured as the README says; skipped
# when ser2net is not installed.
if(TARGET quorlink AND TARGET linesim)
  quorlink_script_tests(ser2net send receive old-form)
  set_tests_properties(ser2net_send ser2net_receive ser2net_old-form
                       PROPERTIES SKIP_RETURN_CODE 77 COST 24)
endif()
