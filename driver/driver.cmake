target_sources(quorlink_driver PRIVATE
  modes.cc
  run_settings.cc
  usage.cc
  driver.cc
  line_opening.cc
  program_loop.cc
  transfer_record.cc
)

add_executable(quorlink main.cc)
target_link_libraries(quorlink PRIVATE quorlink_driver)

quorlink_test(run_settings_test run_settings_test.cc LIBS quorlink_driver)
quorlink_test(transfer_record_test transfer_record_test.cc LIBS quorlink_driver)
quorlink_test(usage_test usage_test.cc LIBS quorlink_driver
              DEFINES QUORLINK_SOURCE_DIR="${CMAKE_SOURCE_DIR}")

# Runs the program itself as a child process.
quorlink_test(driver_test driver_test.cc LIBS quorlink_driver
              DEFINES QUORLINK_BINARY="$<TARGET_FILE:quorlink>" DEPENDS quorlink)

# Every kind of line with the program as a child: -P-, TCP, device locks.
quorlink_test(line_opening_test line_opening_test.cc
              LIBS quorlink_driver quorlink_receiver_peer quorlink_sender_peer
              DEFINES QUORLINK_BINARY="$<TARGET_FILE:quorlink>" DEPENDS quorlink)
