# A one-line text field and the split of its text into paths.
target_sources(quorlink_display PRIVATE
  line_editor.cc
)

quorlink_test(line_editor_test line_editor_test.cc LIBS quorlink_display)
