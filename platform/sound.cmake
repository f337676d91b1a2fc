# The speaker back ends: the console beeper, a square wave through the
# sound library (loaded at run time), silence.
target_sources(quorlink_platform PRIVATE sound.cc)
find_package(Threads REQUIRED)
target_link_libraries(quorlink_platform PUBLIC Threads::Threads ${CMAKE_DL_LIBS})

quorlink_test(sound_test sound_test.cc LIBS quorlink_platform)
