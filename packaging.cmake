# What "cmake --install" puts in place, and the Debian package that cpack
# makes from it ("cpack -G DEB" in the build directory).
include(GNUInstallDirs)
# The program goes in without its debugging sections, as "cmake --install
# --strip" would put it; -DQUORLINK_INSTALL_SYMBOLS=ON keeps them.
option(QUORLINK_INSTALL_SYMBOLS "Install the program with its debugging symbols" OFF)
if(NOT QUORLINK_INSTALL_SYMBOLS)
  install(CODE "set(CMAKE_INSTALL_DO_STRIP TRUE)")
endif()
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
# The package's documents, as Debian wants them: the licence and the
# changelog (compressed, without name and time, like the manual page).
set(QUORLINK_CHANGELOG_GZ ${CMAKE_BINARY_DIR}/changelog.gz)
add_custom_command(OUTPUT ${QUORLINK_CHANGELOG_GZ}
                   COMMAND sh -c "gzip -9 -n -c \"$1\" > \"$2\"" sh
                           ${CMAKE_SOURCE_DIR}/packaging/changelog ${QUORLINK_CHANGELOG_GZ}
                   DEPENDS packaging/changelog VERBATIM)
add_custom_target(quorlink_changelog ALL DEPENDS ${QUORLINK_CHANGELOG_GZ})
install(FILES ${QUORLINK_CHANGELOG_GZ} packaging/copyright
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/quorlink)
install(FILES packaging/quorlink.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions
        RENAME quorlink)

set(CPACK_PACKAGE_NAME quorlink)
set(CPACK_PACKAGE_VERSION 1.0)
set(QUORLINK_PACKAGE_MAINTAINER "Quorlink developers <developers@quorlink.org>"
    CACHE STRING "The Debian package's maintainer")
set(CPACK_PACKAGE_CONTACT "${QUORLINK_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "ZMODEM file transfer over serial lines, with a status window")
# The extended description; CPack puts the summary above it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Quorlink sends (quorlink sz) and receives (quorlink rz) batches of files
with the ZMODEM protocol over a serial device, standard input and output
(as terminal programs such as picocom and minicom hand them over) or a TCP
connection, with a full-screen status window or a plain log. It resumes
files cut off, repositions after line errors and streams at the line's
speed. Its term and wrap modes are a terminal to a serial line or to any
command (such as ssh) that answers a far side's rz and sz by itself.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)

# The installed tree and the package, checked by installing them into
# scratch directories and running the program from there.
if(QUORLINK_TESTS)
  foreach(check install deb configure)
    add_test(NAME package_${check}
             COMMAND bash ${CMAKE_SOURCE_DIR}/packaging/package_test.sh ${check}
                     ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
    set_tests_properties(package_${check} PROPERTIES TIMEOUT 120 RUN_SERIAL TRUE)
  endforeach()
endif()
