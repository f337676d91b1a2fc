add_library(quorlink_linefaults STATIC ${CMAKE_CURRENT_LIST_DIR}/line_faults.cc)
target_link_libraries(quorlink_linefaults PUBLIC quorlink_tools)
add_executable(linesim ${CMAKE_CURRENT_LIST_DIR}/linesim.cc)
target_link_libraries(linesim PRIVATE quorlink_linefaults quorlink_serial)
quorlink_test(linesim_test ${CMAKE_CURRENT_LIST_DIR}/linesim_test.cc LIBS quorlink_linefaults
              DEFINES LINESIM_PATH="$<TARGET_FILE:linesim>" DEPENDS linesim)
