# SPDX-License-Identifier: GPL-2.0-or-later
# `cmake --build build --target package`: one Debian package of the host and both plug-ins,
# laid out by Install.cmake under /usr. debian/rules makes the same package with the same
# CPack configuration, so both roads give the same bytes. debian/control and debian/changelog
# are the one source of the package's fields, its version and its date.
if(NOT PARVEL_WINDOWS)
    set(control_file ${PROJECT_SOURCE_DIR}/debian/control)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${control_file}
                                                                   ${PROJECT_SOURCE_DIR}/debian/changelog)
    file(READ ${control_file} control)
    # A field of debian/control, its continuation lines joined with newlines.
    function(control_field name out)
        string(REGEX MATCH "\n${name}: [^\n]*(\n [^\n]*)*" field "\n${control}")
        string(REGEX REPLACE "^\n${name}: " "" field "${field}")
        set(${out} "${field}" PARENT_SCOPE)
    endfunction()
    # A relation field as one line without the substitution variables dpkg-shlibdeps fills.
    function(control_relations name out)
        control_field(${name} field)
        string(REGEX REPLACE "\\$\\{[^}]*\\},?" "" field "${field}")
        string(REGEX REPLACE "[ \n]+" " " field "${field}")
        string(STRIP "${field}" field)
        set(${out} "${field}" PARENT_SCOPE)
    endfunction()

    execute_process(COMMAND dpkg-parsechangelog -l ${PROJECT_SOURCE_DIR}/debian/changelog
                            -SVersion
                    OUTPUT_VARIABLE changelog_version OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT changelog_version STREQUAL PROJECT_VERSION)
        message(FATAL_ERROR "debian/changelog is at ${changelog_version}, the project at "
                            "${PROJECT_VERSION}: add a changelog entry for the new version")
    endif()
    execute_process(COMMAND dpkg-parsechangelog -l ${PROJECT_SOURCE_DIR}/debian/changelog
                            -STimestamp
                    OUTPUT_VARIABLE changelog_time OUTPUT_STRIP_TRAILING_WHITESPACE)

    set(CPACK_GENERATOR DEB)
    set(CPACK_PACKAGE_NAME plughost)
    set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
    set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
    control_field(Maintainer CPACK_PACKAGE_CONTACT)
    control_field(Description description)
    string(FIND "${description}" "\n" end)
    string(SUBSTRING "${description}" 0 ${end} CPACK_PACKAGE_DESCRIPTION_SUMMARY)
    math(EXPR end "${end} + 2")  # the line break and the space before the first line
    string(SUBSTRING "${description}" ${end} -1 long)
    string(REPLACE "\n " "\n" CPACK_PACKAGE_DESCRIPTION "${long}")
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    control_field(Section CPACK_DEBIAN_PACKAGE_SECTION)
    control_field(Priority CPACK_DEBIAN_PACKAGE_PRIORITY)
    set(CPACK_STRIP_FILES ON)
    # Libraries from what the binaries link; the browser, the decoders and the Qt platform
    # plug-ins are started or loaded at run time, so debian/control names them.
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/bin)
    control_relations(Depends CPACK_DEBIAN_PACKAGE_DEPENDS)
    control_relations(Recommends CPACK_DEBIAN_PACKAGE_RECOMMENDS)
    # The operator file is the user's: an upgrade keeps their edits. No maintainer scripts:
    # the library in /usr/lib/plughost is private (no ldconfig) and dpkg's triggers refresh
    # the menu and icon caches.
    file(WRITE ${CMAKE_BINARY_DIR}/install/conffiles "/etc/plughost/parvel.ini\n")
    set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/install/conffiles)
    set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_LDCONFIG OFF)
    set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
    # Every file's time is the changelog's, unless the caller sets SOURCE_DATE_EPOCH itself.
    set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/install/PackageTime.cmake)
    file(WRITE ${CPACK_PROJECT_CONFIG_FILE}
         "if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})\n"
         "    set(ENV{SOURCE_DATE_EPOCH} ${changelog_time})\n"
         "endif()\n")
    include(CPack)
endif()
