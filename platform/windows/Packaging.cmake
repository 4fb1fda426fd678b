# The `package` target: parvel-wrenfall-windows.zip, laid out as the host's folder is, so that
# unpacking it into that folder puts the plug-ins and the operator file where they are read.
#   plugins/parvel.dll  plugins/Wrenfall.dll  plugins/parvel.ini
set(package_zip ${CMAKE_BINARY_DIR}/parvel-wrenfall-windows.zip)
set(package_root ${CMAKE_BINARY_DIR}/package)
set(package_plugins ${package_root}/plugins)

# The example operator file: the demo operator's own, behind a note that says what it is.
set(example_ini ${CMAKE_SOURCE_DIR}/demo/parvel.ini)
set(package_ini ${CMAKE_BINARY_DIR}/package-parvel.ini)
set(ini_note ${PARVEL_WINDOWS_DIR}/parvel.ini.note)
set(ini_depends ${ini_note} ${PARVEL_WINDOWS_DIR}/MakeIni.cmake)
if(EXISTS ${example_ini})
    list(APPEND ini_depends ${example_ini})
else()
    message(WARNING "No ${example_ini}: the packaged parvel.ini holds only the note")
endif()
add_custom_command(OUTPUT ${package_ini}
    COMMAND ${CMAKE_COMMAND} -DNOTE=${ini_note} -DEXAMPLE=${example_ini} -DOUT=${package_ini}
            -P ${PARVEL_WINDOWS_DIR}/MakeIni.cmake
    DEPENDS ${ini_depends}
    COMMENT "Writing the example parvel.ini"
    VERBATIM)

set(package_files ${package_ini})
set(package_commands
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${package_root}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${package_plugins}
    COMMAND ${CMAKE_COMMAND} -E copy ${package_ini} ${package_plugins}/parvel.ini)
set(package_targets "")
foreach(plugin parvel Wrenfall)
    if(TARGET ${plugin})
        list(APPEND package_commands
            COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${plugin}> ${package_plugins}/)
        list(APPEND package_files $<TARGET_FILE:${plugin}>)
        list(APPEND package_targets ${plugin})
    else()
        message(WARNING "The Windows package will lack ${plugin}.dll: no such target")
    endif()
endforeach()

add_custom_command(OUTPUT ${package_zip}
    ${package_commands}
    COMMAND ${CMAKE_COMMAND} -E rm -f ${package_zip}
    COMMAND ${CMAKE_COMMAND} -E chdir ${package_root} ${CMAKE_COMMAND} -E tar cf ${package_zip} --format=zip plugins
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    DEPENDS ${package_files} ${package_targets}
    COMMENT "Packing ${package_zip}"
    VERBATIM)
add_custom_target(package DEPENDS ${package_zip})
