target_sources(quorlink_serial PRIVATE port_lock.cc)
quorlink_test(port_lock_test port_lock_test.cc LIBS quorlink_serial)
target_compile_definitions(port_lock_test PRIVATE LOCK_HOLDER_PATH="$<TARGET_FILE:lock_holder>")
add_dependencies(port_lock_test lock_holder)
