# The Debian package: cpack in a build configured with the package preset
# (prefix /usr), or cmake --workflow --preset package.
set(IPCDEMO_MAINTAINER "ipcdemo authors <ipcdemo@example.org>" CACHE STRING
    "Maintainer of the Debian package, as Name <address>")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ipcdemo)
set(CPACK_PACKAGE_VENDOR "ipcdemo authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "System V IPC and curses teaching programs")
# The extended description read here and given whole: cpack reading the
# file itself would escape it for XML ("each other&apos;s").
file(READ "${PROJECT_SOURCE_DIR}/cmake/debian/description" CPACK_DEBIAN_PACKAGE_DESCRIPTION)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    "${PROJECT_SOURCE_DIR}/cmake/debian/description")
# The project's version, with no Debian revision: a native package, whose
# next release (a higher project version) installs over this one.
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Staged through DESTDIR under the real prefix, so that what the install
# writes for its prefix (the pkg-config file) names /usr.
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${IPCDEMO_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION education)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The package's files sit under /usr, where GNUInstallDirs chose the
# directories only if the build was configured with that prefix.
set(CPACK_IPCDEMO_CONFIGURED_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_PROJECT_CONFIG_FILE "${PROJECT_SOURCE_DIR}/cmake/package_check.cmake")
include(CPack)
