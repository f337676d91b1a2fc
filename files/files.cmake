target_sources(quorlink_files PRIVATE
  dos_time.cc
  file_error.cc
  file_error_prompt.cc
  file_search.cc
  guarded_file.cc
)

quorlink_test(dos_time_test dos_time_test.cc files_test_support.cc LIBS quorlink_files)
quorlink_test(file_error_prompt_test file_error_prompt_test.cc files_test_support.cc
              LIBS quorlink_files)
quorlink_test(guarded_file_test guarded_file_test.cc files_test_support.cc LIBS quorlink_files)
quorlink_test(file_search_test file_search_test.cc files_test_support.cc LIBS quorlink_files)
