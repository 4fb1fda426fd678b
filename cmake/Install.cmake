# `cmake --install build --prefix DIR` lays the host out as the build's bin/ folder, so the
# plug-in finds plugins/parvel.ini beside the host's executable:
#   DIR/lib/plughost/plughost, libwin32.so, demo-operator, plugins/{parvel.so,Wrenfall.so,parvel.ini}
#   DIR/share/plughost/sounds/   the sample sounds
#   DIR/bin/plughost             a link to the host
include(GNUInstallDirs)
set(PLUGHOST_HOME ${CMAKE_INSTALL_LIBDIR}/plughost)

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
install(FILES ${PROJECT_SOURCE_DIR}/demo/parvel.ini DESTINATION ${PLUGHOST_HOME}/plugins)
if(TARGET sample_sounds)
    install(DIRECTORY ${CMAKE_BINARY_DIR}/demo/sounds/ DESTINATION ${CMAKE_INSTALL_DATADIR}/plughost/sounds)
endif()
if(TARGET plughost)
    install(CODE "
        file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
        file(CREATE_LINK ../${PLUGHOST_HOME}/plughost
             \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/plughost\" SYMBOLIC)")
endif()
