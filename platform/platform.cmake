target_sources(quorlink_platform PRIVATE
  text_screen.cc
  clock.cc
  output_wait.cc
  console.cc
  speaker.cc
  keyboard.cc
  keyboard_scripted.cc
  program.cc
  terminal_restore.cc
  cp437.cc
  terminal_screen.cc
  terminal_choice.cc
  write_all.cc
)

quorlink_test(text_screen_test text_screen_test.cc LIBS quorlink_platform)
quorlink_test(clock_test clock_test.cc LIBS quorlink_platform)
quorlink_test(console_test console_test.cc LIBS quorlink_platform)
quorlink_test(program_test program_test.cc LIBS quorlink_platform)
quorlink_test(keyboard_test keyboard_test.cc LIBS quorlink_platform)
quorlink_test(terminal_screen_test terminal_screen_test.cc LIBS quorlink_platform)
quorlink_test(terminal_choice_test terminal_choice_test.cc LIBS quorlink_platform)
