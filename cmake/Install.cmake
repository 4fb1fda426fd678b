# SPDX-License-Identifier: GPL-2.0-or-later
# The install as Debian lays a program out, for `cmake --install build --prefix DIR` and for the
# package (`cmake --build build --target package`, see Package.cmake):
#   DIR/lib/plughost/            plughost, plughost-tools, plughost-desktop, demo-operator
#   DIR/lib/plughost/win32/      libwin32.so (a folder of its own, so no ldconfig is called for it)
#   DIR/lib/plughost/plugins/    parvel.so, Wrenfall.so, parvel.ini (a link to the one below)
#   SYSCONFDIR/plughost/parvel.ini   the operator file (/etc for DIR=/usr), kept when present
#   DIR/bin/plughost, DIR/bin/plughost-demo-operator   links to the host and the demo operator
#   DIR/share/plughost/sounds/   the sample sounds
#   DIR/share/doc/plughost/      README.md, operators.md, demo/README.md, copyright, changelog
#   DIR/share/applications, icons/hicolor, man/man1
# The plug-in reads plugins/parvel.ini beside the host's executable, so the link there leads
# it to the file a user (and dpkg, as a conffile) looks after.
include(GNUInstallDirs)
set(PLUGHOST_HOME lib/plughost)
set(PLUGHOST_SOUNDS ${CMAKE_INSTALL_DATADIR}/plughost/sounds)
set(PLUGHOST_INSTALL_SOURCE ${PROJECT_SOURCE_DIR}/plughost/install)

# What is installed is linked to find its libraries in the install's own folders, in the build
# too: no build path is written into it, so two builds in two folders give the same bytes.
# libwin32.so lies beside the host in bin/, in win32/ below it when installed; the plug-ins find
# it one folder up from theirs.
foreach(target plughost plughost-tools plughost-desktop win32 demo-operator parvel Wrenfall)
    if(TARGET ${target})
        set_target_properties(${target} PROPERTIES BUILD_WITH_INSTALL_RPATH ON)
    endif()
endforeach()
# The programs that ship are PIE, as Debian's hardening asks (the package test checks it); the
# libraries that go into the shared objects are position-independent by their own targets.
foreach(target plughost plughost-tools plughost-desktop demo-operator)
    if(TARGET ${target})
        set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    endif()
endforeach()
foreach(target plughost plughost-tools plughost-desktop)
    if(TARGET ${target})
        set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/win32:$ORIGIN")
    endif()
endforeach()
foreach(target parvel Wrenfall)
    if(TARGET ${target})
        set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/../win32:$ORIGIN/..")
    endif()
endforeach()

foreach(target plughost plughost-tools plughost-desktop demo-operator)
    if(TARGET ${target})
        install(TARGETS ${target} RUNTIME DESTINATION ${PLUGHOST_HOME})
    endif()
endforeach()
if(TARGET win32)
    install(TARGETS win32 LIBRARY DESTINATION ${PLUGHOST_HOME}/win32)
endif()
foreach(target parvel Wrenfall)
    if(TARGET ${target})
        install(TARGETS ${target} LIBRARY DESTINATION ${PLUGHOST_HOME}/plugins)
    endif()
endforeach()
if(TARGET sample_sounds)
    install(DIRECTORY ${CMAKE_BINARY_DIR}/demo/sounds/ DESTINATION ${PLUGHOST_SOUNDS})
endif()

# The operator file: installed only where none is, so a user's edits are never overwritten;
# then the link from the plug-in folder, unless a file of an older install is there itself.
install(CODE "
    set(prefix \"\${CMAKE_INSTALL_PREFIX}\")
    if(\"\${prefix}\" STREQUAL \"/usr\")
        set(etc /etc)
    else()
        set(etc \"\${prefix}/etc\")
    endif()
    set(ini \"\${etc}/plughost/parvel.ini\")
    if(EXISTS \"\$ENV{DESTDIR}\${ini}\")
        message(STATUS \"Kept: \$ENV{DESTDIR}\${ini}\")
    else()
        # file(INSTALL) puts DESTDIR in front itself.
        file(INSTALL \"${PROJECT_SOURCE_DIR}/demo/parvel.ini\" DESTINATION \"\${etc}/plughost\")
    endif()
    set(plugins \"\${prefix}/${PLUGHOST_HOME}/plugins\")
    set(link \"\$ENV{DESTDIR}\${plugins}/parvel.ini\")
    if(EXISTS \"\${link}\" AND NOT IS_SYMLINK \"\${link}\")
        message(STATUS \"Kept: \${link} (an operator file of an older install)\")
    else()
        # Absolute, as Debian links between top-level folders.
        set(target \"\${ini}\")
        file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${plugins}\")
        file(CREATE_LINK \"\${target}\" \"\${link}\" SYMBOLIC)
        message(STATUS \"Link: \${link} -> \${target}\")
    endif()")

# The commands on PATH, as relative links into the host's folder.
function(install_command_link target command)
    if(TARGET ${target})
        install(CODE "
            set(bin \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
            file(MAKE_DIRECTORY \"\${bin}\")
            file(CREATE_LINK ../${PLUGHOST_HOME}/${target} \"\${bin}/${command}\" SYMBOLIC)")
    endif()
endfunction()
install_command_link(plughost plughost)
install_command_link(demo-operator plughost-demo-operator)

# What a desktop and a reader of the system find: menu entry, icon, manual, copyright.
install(FILES ${PLUGHOST_INSTALL_SOURCE}/plughost.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(size 16 32 48 128)
    install(FILES ${PLUGHOST_INSTALL_SOURCE}/plughost-${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            RENAME plughost.png)
endforeach()

# Debian keeps manuals and changelogs gzipped (-n: no name or time, so builds are the same).
# debian/changelog is the one changelog; its date is the package's (SOURCE_DATE_EPOCH).
set(VERSION "${PROJECT_VERSION}")
set(install_out ${CMAKE_BINARY_DIR}/install)
configure_file(${PLUGHOST_INSTALL_SOURCE}/plughost.1 ${install_out}/plughost.1 @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/debian/changelog ${install_out}/changelog COPYONLY)
add_custom_command(
    OUTPUT ${install_out}/plughost.1.gz ${install_out}/changelog.gz
    COMMAND gzip -9nkf ${install_out}/plughost.1 ${install_out}/changelog
    DEPENDS ${install_out}/plughost.1 ${install_out}/changelog
    COMMENT "Compressing the manual and the changelog"
    VERBATIM)
add_custom_target(install_documents ALL
    DEPENDS ${install_out}/plughost.1.gz ${install_out}/changelog.gz)
install(FILES ${install_out}/plughost.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# The demo operator's manual is the host's: it has a section there.
install(CODE "
    file(CREATE_LINK plughost.1.gz
         \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_MANDIR}/man1/plughost-demo-operator.1.gz\"
         SYMBOLIC)")
set(PLUGHOST_DOCS ${CMAKE_INSTALL_DATADIR}/doc/plughost)
install(FILES ${PROJECT_SOURCE_DIR}/debian/copyright ${install_out}/changelog.gz
              ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/docs/operators.md
        DESTINATION ${PLUGHOST_DOCS})
install(FILES ${PROJECT_SOURCE_DIR}/demo/README.md DESTINATION ${PLUGHOST_DOCS}/demo)

# A stripped install (the package's) loses the compiler's notes too, as Debian strips.
install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
        set(home \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${PLUGHOST_HOME}\")
        file(GLOB binaries \"\${home}/*\" \"\${home}/win32/*.so\" \"\${home}/plugins/*.so\")
        foreach(binary IN LISTS binaries)
            if(NOT IS_DIRECTORY \"\${binary}\" AND NOT IS_SYMLINK \"\${binary}\")
                execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
                                        --remove-section=.note \"\${binary}\")
            endif()
        endforeach()
    endif()")

include(Package)
