# The speaker back ends: the console beeper, a square wave through the
# sound library (ALSA, loaded at run time), silence. Only the square wave
# needs ALSA's headers to build; without them the program has the other two.
target_sources(quorlink_platform PRIVATE sound.cc)
find_package(Threads REQUIRED)
target_link_libraries(quorlink_platform PUBLIC Threads::Threads ${CMAKE_DL_LIBS})
option(QUORLINK_ALSA "Sound the tune through ALSA where the console has no beeper" ON)
if(QUORLINK_ALSA)
  include(CheckIncludeFileCXX)
  check_include_file_cxx(alsa/asoundlib.h QUORLINK_HAVE_ALSA_HEADERS)
  if(NOT QUORLINK_HAVE_ALSA_HEADERS)
    message(FATAL_ERROR "ALSA's headers (alsa/asoundlib.h) were not found: install libasound2-dev "
                        "(Debian), or configure with -DQUORLINK_ALSA=OFF to build without the "
                        "tune through a sound device (the console's beeper still sounds it)")
  endif()
  set_source_files_properties(sound.cc PROPERTIES COMPILE_DEFINITIONS QUORLINK_ALSA=1)
endif()

quorlink_test(sound_test sound_test.cc LIBS quorlink_platform)
