# Two real quorlink processes over the line simulator, one test per case.
if(TARGET quorlink AND TARGET linesim)
  set(quorlink_e2e_cases batch noisy resume skip-existing escape nothing)
  foreach(name ${quorlink_e2e_cases})
    add_test(NAME end_to_end_${name}
             COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/end_to_end.sh ${name}
                     $<TARGET_FILE:quorlink> $<TARGET_FILE:linesim>)
    set_tests_properties(end_to_end_${name} PROPERTIES TIMEOUT 120 LABELS end_to_end)
  endforeach()
  # The ESC case drives a real terminal through tmux.
  set_tests_properties(end_to_end_escape PROPERTIES RUN_SERIAL TRUE)
endif()
