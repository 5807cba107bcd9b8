# SPDX-License-Identifier: MIT
# Install layout and Debian package.
#
#   cmake --install build --prefix /usr/local   installs
#     bin/ferolan
#     bin/ferolan-nightly                  the cron job, which runs the ferolan beside it
#     share/man/man1/ferolan.1
#     share/man/man1/ferolan-nightly.1
#     share/bash-completion/completions/ferolan
#   cpack --preset release                          builds build/ferolan_<version>_<arch>.deb
#   scripts/check-package.sh                        builds, installs and checks the package

install(TARGETS ferolan RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(PROGRAMS ${PROJECT_SOURCE_DIR}/scripts/ferolan-nightly DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/docs/ferolan.1 ${PROJECT_SOURCE_DIR}/docs/ferolan-nightly.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# bash-completion loads completions/<command> when <command> is first completed.
install(FILES ${PROJECT_SOURCE_DIR}/completion/ferolan.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME ferolan)

set(FEROLAN_PACKAGE_MAINTAINER "ferolan maintainers <maintainers@ferolan.invalid>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ferolan)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "ferolan")
set(CPACK_PACKAGE_CONTACT "${FEROLAN_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_NAME ferolan)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${FEROLAN_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The control file's Description: CPack puts the summary on its first line
# and indents each line of this text below it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "ferolan reads a list of Git repository addresses, from the command line,
from a file or both, and asks a Gitea server through its API to create a
pull mirror of each, several requests at a time. Gitea then clones the
repositories and keeps them up to date by itself.")
# Runtime libraries are found by dpkg-shlibdeps from the binary's NEEDED entries.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# TLS verification uses the system's trusted certificates.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ca-certificates")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "bash-completion")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
