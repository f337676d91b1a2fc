target_sources(quorlink_serial PRIVATE port_lock.cc)
quorlink_test(port_lock_test port_lock_test.cc LIBS quorlink_serial
              DEFINES LOCK_HOLDER_PATH="$<TARGET_FILE:lock_holder>" DEPENDS lock_holder)
