# Transfers that go wrong on purpose, between two real quorlink processes
# over the line simulator: one test per case.
if(TARGET quorlink AND TARGET linesim)
  quorlink_script_tests(faults receiver-stopped receiver-restarted sender-killed hangup disk-full download-dir garbage)
endif()

# A scripted sender that sends hostile names, a command, an attention string
# that fills the buffer, or cancels at every stage, against the program.
quorlink_test(hostile_sender_test hostile_sender_test.cc LIBS quorlink_sender_peer util
              DEFINES QUORLINK_PROGRAM="$<TARGET_FILE:quorlink>" DEPENDS quorlink)
