# What "cmake --install" puts in place, and the Debian package that cpack
# makes from it ("cpack -G DEB" in the build directory).
include(GNUInstallDirs)
install(TARGETS quorlink RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The manual page goes in compressed, as man(1) and Debian expect it; -n
# keeps the name and time out, so that the same page gives the same bytes.
set(QUORLINK_MANPAGE_GZ ${CMAKE_BINARY_DIR}/quorlink.1.gz)
add_custom_command(OUTPUT ${QUORLINK_MANPAGE_GZ}
                   COMMAND sh -c "gzip -9 -n -c \"$1\" > \"$2\"" sh
                           ${CMAKE_SOURCE_DIR}/packaging/quorlink.1 ${QUORLINK_MANPAGE_GZ}
                   DEPENDS packaging/quorlink.1 VERBATIM)
add_custom_target(quorlink_manpage ALL DEPENDS ${QUORLINK_MANPAGE_GZ})
install(FILES ${QUORLINK_MANPAGE_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES packaging/quorlink.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions
        RENAME quorlink)

set(CPACK_PACKAGE_NAME quorlink)
set(CPACK_PACKAGE_VERSION 1.0)
set(CPACK_PACKAGE_CONTACT "Quorlink developers <quorlink@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "ZMODEM file transfer over serial lines, with a status window")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)

# The installed tree and the package, checked by installing them into
# scratch directories and running the program from there.
if(QUORLINK_TESTS)
  foreach(check install deb)
    add_test(NAME package_${check}
             COMMAND bash ${CMAKE_SOURCE_DIR}/packaging/package_test.sh ${check}
                     ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
    set_tests_properties(package_${check} PROPERTIES TIMEOUT 120 RUN_SERIAL TRUE)
  endforeach()
endif()
