# Holds a port lock until a stop signal: bin/lock_holder, for the lock tests.
add_executable(lock_holder ${CMAKE_CURRENT_LIST_DIR}/lock_holder.cc)
target_link_libraries(lock_holder PRIVATE quorlink_serial)
