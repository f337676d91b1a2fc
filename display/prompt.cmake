target_sources(quorlink_display PRIVATE
  tune.cc
  file_exists_prompt.cc
  path_prompt.cc
  receive_prompt.cc
)

quorlink_test(tune_test tune_test.cc LIBS quorlink_display)
quorlink_test(file_exists_prompt_test file_exists_prompt_test.cc LIBS quorlink_display)
quorlink_test(file_error_prompt_test file_error_prompt_test.cc LIBS quorlink_display quorlink_files_test_support)
quorlink_test(path_prompt_test path_prompt_test.cc LIBS quorlink_display)
