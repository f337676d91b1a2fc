target_sources(quorlink_files PRIVATE
  file_error.cc
  file_questions.cc
  file_search.cc
  guarded_file.cc
  octal_number.cc
  path_completion.cc
)

# The tests' shared pieces, built once for all of them.
add_library(quorlink_files_test_support STATIC files_test_support.cc)
target_link_libraries(quorlink_files_test_support PUBLIC quorlink_files)

quorlink_test(guarded_file_test guarded_file_test.cc LIBS quorlink_files_test_support)
quorlink_test(file_search_test file_search_test.cc LIBS quorlink_files_test_support)
quorlink_test(octal_number_test octal_number_test.cc LIBS quorlink_files_test_support)
quorlink_test(path_completion_test path_completion_test.cc LIBS quorlink_files_test_support)
