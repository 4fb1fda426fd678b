# The install as Debian lays a program out, for `cmake --install build --prefix DIR` and for the
# package (`cmake --build build --target package`, see Package.cmake):
#   DIR/lib/plughost/            plughost, libwin32.so, demo-operator
#   DIR/lib/plughost/plugins/    parvel.so, Wrenfall.so, parvel.ini (a link to the one below)
#   SYSCONFDIR/plughost/parvel.ini   the operator file (/etc for DIR=/usr), kept when present
#   DIR/bin/plughost             a link to the host
#   DIR/share/plughost/sounds/   the sample sounds
#   DIR/share/applications, icons/hicolor, man/man1, doc/plughost
# The plug-in reads plugins/parvel.ini beside the host's executable, so the link there leads
# it to the file a user (and dpkg, as a conffile) looks after.
include(GNUInstallDirs)
set(PLUGHOST_HOME lib/plughost)
set(PLUGHOST_SOUNDS ${CMAKE_INSTALL_DATADIR}/plughost/sounds)
set(PLUGHOST_INSTALL_SOURCE ${PROJECT_SOURCE_DIR}/plughost/install)

foreach(target plughost win32 demo-operator)
    if(TARGET ${target})
        install(TARGETS ${target} RUNTIME DESTINATION ${PLUGHOST_HOME}
                LIBRARY DESTINATION ${PLUGHOST_HOME})
    endif()
endforeach()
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

if(TARGET plughost)
    install(CODE "
        file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
        file(CREATE_LINK ../${PLUGHOST_HOME}/plughost
             \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/plughost\" SYMBOLIC)")
endif()

# What a desktop and a reader of the system find: menu entry, icon, manual, copyright.
install(FILES ${PLUGHOST_INSTALL_SOURCE}/plughost.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(size 16 32 48 128)
    install(FILES ${PLUGHOST_INSTALL_SOURCE}/plughost-${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            RENAME plughost.png)
endforeach()

# Debian keeps manuals and changelogs gzipped (-n: no name or time, so builds are the same).
set(VERSION "${PROJECT_VERSION}")
configure_file(${PLUGHOST_INSTALL_SOURCE}/plughost.1 ${CMAKE_BINARY_DIR}/install/plughost.1 @ONLY)
string(TIMESTAMP PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${PLUGHOST_INSTALL_SOURCE}/changelog ${CMAKE_BINARY_DIR}/install/changelog @ONLY)
add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/install/plughost.1.gz ${CMAKE_BINARY_DIR}/install/changelog.gz
    COMMAND gzip -9nkf ${CMAKE_BINARY_DIR}/install/plughost.1 ${CMAKE_BINARY_DIR}/install/changelog
    DEPENDS ${CMAKE_BINARY_DIR}/install/plughost.1 ${CMAKE_BINARY_DIR}/install/changelog
    COMMENT "Compressing the manual and the changelog"
    VERBATIM)
add_custom_target(install_documents ALL
    DEPENDS ${CMAKE_BINARY_DIR}/install/plughost.1.gz ${CMAKE_BINARY_DIR}/install/changelog.gz)
install(FILES ${CMAKE_BINARY_DIR}/install/plughost.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PLUGHOST_INSTALL_SOURCE}/copyright ${CMAKE_BINARY_DIR}/install/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/plughost)

include(Package)
