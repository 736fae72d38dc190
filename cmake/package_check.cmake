# Read by cpack: refuse a package whose directories were chosen for
# another prefix than the one it installs under.
if(NOT CPACK_IPCDEMO_CONFIGURED_PREFIX STREQUAL CPACK_PACKAGING_INSTALL_PREFIX)
    message(FATAL_ERROR "the build was configured for ${CPACK_IPCDEMO_CONFIGURED_PREFIX}, "
        "the package installs under ${CPACK_PACKAGING_INSTALL_PREFIX}: "
        "configure with cmake --preset package (CMAKE_INSTALL_PREFIX=/usr)")
endif()
