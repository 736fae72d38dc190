# Install rules. GNU directories throughout, so that with the prefix /usr
# a multiarch system gets the toolkit in lib/<triplet>; the toolkit's
# files carry the project's name so that they collide with no other
# package's. Expects ipcdemo_programs: DIR/NAME for each program, whose
# manual page is DIR/NAME.1.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)
find_program(IPCDEMO_GZIP gzip REQUIRED)

# Installs source gzipped into destination: best compression, no name and
# no time stamp in the header, so that two builds give the same bytes.
# A manual page (destination .../manN) gets the project's version in its
# .TH line on the way.
function(ipcdemo_install_gz source destination)
    get_filename_component(name "${source}" NAME)
    string(MAKE_C_IDENTIFIER "${destination}/${name}" id)
    set(dir "${CMAKE_BINARY_DIR}/gz/${id}")
    set(copy ${CMAKE_COMMAND} -E copy "${source}" "${dir}/${name}")
    set(script "${PROJECT_SOURCE_DIR}/cmake/page_version.cmake")
    if(destination MATCHES "/man[1-9]$")
        set(copy ${CMAKE_COMMAND} -DSOURCE=${source} -DOUTPUT=${dir}/${name}
            -DVERSION=${PROJECT_VERSION} -P "${script}")
    endif()
    add_custom_command(OUTPUT "${dir}/${name}.gz"
        COMMAND ${CMAKE_COMMAND} -E make_directory "${dir}"
        COMMAND ${copy}
        COMMAND ${IPCDEMO_GZIP} -9nf "${dir}/${name}"
        DEPENDS "${source}" "${script}" VERBATIM)
    add_custom_target(gz_${id} ALL DEPENDS "${dir}/${name}.gz")
    install(FILES "${dir}/${name}.gz" DESTINATION "${destination}")
endfunction()

set(ipcdemo_installed_programs "")
foreach(entry IN LISTS ipcdemo_programs)
    get_filename_component(program "${entry}" NAME)
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    list(APPEND ipcdemo_installed_programs
        "${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:${program}>")
    ipcdemo_install_gz("${PROJECT_SOURCE_DIR}/${entry}.1" ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
ipcdemo_install_gz("${PROJECT_SOURCE_DIR}/ipc/sema.3" ${CMAKE_INSTALL_MANDIR}/man3)

# The toolkit: #include <ipcdemo/sema.h>, then find_package(ipcdemo) and
# ipcdemo::sema, or pkg-config ipcdemo.
install(TARGETS sema EXPORT ipcdemoTargets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES "${PROJECT_SOURCE_DIR}/ipc/sema.h"
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/ipcdemo)

# A stripped install (cmake --install --strip, and cpack) also drops what
# the Debian tools drop: the compiler's notes in the programs; and from the
# toolkit, which must keep its symbols, the debug sections and the notes.
string(CONFIGURE [[
if(CMAKE_INSTALL_DO_STRIP)
    set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
    foreach(program IN ITEMS @ipcdemo_installed_programs@)
        execute_process(COMMAND "@CMAKE_STRIP@" --remove-section=.comment
            --remove-section=.note "${root}/${program}" COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
    execute_process(COMMAND "@CMAKE_STRIP@" --strip-debug --remove-section=.comment
        --remove-section=.note --enable-deterministic-archives
        "${root}/@CMAKE_INSTALL_LIBDIR@/$<TARGET_FILE_NAME:sema>" COMMAND_ERROR_IS_FATAL ANY)
endif()
]] strip_code @ONLY)
install(CODE "${strip_code}")

set(cmakedir ${CMAKE_INSTALL_LIBDIR}/cmake/ipcdemo)
install(EXPORT ipcdemoTargets NAMESPACE ipcdemo:: DESTINATION ${cmakedir})
write_basic_package_version_file(
    "${CMAKE_BINARY_DIR}/ipcdemoConfigVersion.cmake"
    COMPATIBILITY SameMajorVersion)
install(FILES "${PROJECT_SOURCE_DIR}/cmake/ipcdemoConfig.cmake"
    "${CMAKE_BINARY_DIR}/ipcdemoConfigVersion.cmake" DESTINATION ${cmakedir})

# pkg-config: absolute paths for the prefix installed to, so that under a
# system prefix pkg-config drops the system directories as usual. Written
# at install time, since cmake --install --prefix may name another prefix
# than the configure did. A staged tree is read with PKG_CONFIG_SYSROOT_DIR
# set to the stage, a moved one with --define-variable=prefix=NEWDIR.
foreach(dir LIBDIR INCLUDEDIR)
    if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
        set(ipcdemo_pc_${dir} "${CMAKE_INSTALL_${dir}}")
    else()
        set(ipcdemo_pc_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
    endif()
endforeach()
get_target_property(ipcdemo_sema_name sema OUTPUT_NAME)
set(ipcdemo_pc_prefix "@ipcdemo_pc_prefix@") # for the install to fill in
configure_file(cmake/ipcdemo.pc.in pkgconfig/ipcdemo.pc.in @ONLY)
install(CODE "
    # No trailing slash: the prefix / is an empty prefix, libdir /lib.
    string(REGEX REPLACE \"/+$\" \"\" ipcdemo_pc_prefix \"\${CMAKE_INSTALL_PREFIX}\")
    # A file per prefix: one written by a root install stays out of the
    # way of a user's install to another prefix.
    string(MD5 ipcdemo_pc_id \"\${ipcdemo_pc_prefix}\")
    set(ipcdemo_pc_file \"${CMAKE_BINARY_DIR}/pkgconfig/\${ipcdemo_pc_id}/ipcdemo.pc\")
    configure_file(\"${CMAKE_BINARY_DIR}/pkgconfig/ipcdemo.pc.in\" \"\${ipcdemo_pc_file}\" @ONLY)
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig\"
        TYPE FILE FILES \"\${ipcdemo_pc_file}\")
")

# The package's documentation: the copyright file (the licence in the
# machine-readable form) and the change log.
file(READ "${PROJECT_SOURCE_DIR}/LICENSE" licence)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" _ "${licence}")
set(ipcdemo_copyright "${CMAKE_MATCH_1}")
string(FIND "${licence}" "Permission is hereby granted" start)
string(SUBSTRING "${licence}" ${start} -1 licence)
string(STRIP "${licence}" licence)
string(REGEX REPLACE "\n\n" "\n.\n" licence "${licence}")
string(REPLACE "\n" "\n " ipcdemo_license " ${licence}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    "${PROJECT_SOURCE_DIR}/LICENSE" "${PROJECT_SOURCE_DIR}/cmake/debian/changelog")
configure_file(cmake/debian/copyright.in doc/copyright @ONLY)
install(FILES "${CMAKE_BINARY_DIR}/doc/copyright" DESTINATION ${CMAKE_INSTALL_DOCDIR})

file(STRINGS "${PROJECT_SOURCE_DIR}/cmake/debian/changelog" head LIMIT_COUNT 1)
string(REGEX MATCH "^ipcdemo \\(([^)]*)\\)" _ "${head}")
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR "cmake/debian/changelog does not start with version ${PROJECT_VERSION}")
endif()
ipcdemo_install_gz("${PROJECT_SOURCE_DIR}/cmake/debian/changelog" ${CMAKE_INSTALL_DOCDIR})

# The Debian package's own notes for lintian (it is built for /usr).
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    install(FILES "${PROJECT_SOURCE_DIR}/cmake/debian/lintian-overrides"
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME ipcdemo)
endif()
