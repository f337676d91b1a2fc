target_sources(quorlink_platform PRIVATE
  text_screen.cc
  clock.cc
  console.cc
  speaker.cc
  keyboard_scripted.cc
)
