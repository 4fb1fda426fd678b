# SPDX-License-Identifier: GPL-2.0-or-later
# The `package` target: parvel-wrenfall-windows.zip, laid out as the host's folder is, so that
# unpacking it into that folder puts the plug-ins and the operator file where they are read:
#   plugins/parvel.dll  plugins/Wrenfall.dll  plugins/parvel.ini (UTF-16LE with its mark)
#   README-Windows.txt  LICENSE.txt  operators-guide.txt
#   demo-operator.exe  start-demo-operator.cmd  parvel-operators.exe
# The texts get CR LF line ends. Each file is made under package/ and the zip from that folder.
set(package_zip ${CMAKE_BINARY_DIR}/parvel-wrenfall-windows.zip)
set(package_root ${CMAKE_BINARY_DIR}/package)
set(package_plugins ${package_root}/plugins)
set(text_script ${PARVEL_WINDOWS_DIR}/WindowsText.cmake)

# The licence: the root's LICENSE, or Debian's copy of the same GPL version 2 text.
set(licence ${CMAKE_SOURCE_DIR}/LICENSE)
if(NOT EXISTS ${licence})
    set(licence /usr/share/common-licenses/GPL-2)
endif()

# name | inputs (comma-separated) | UTF16 | where in the download
set(package_texts
    "parvel.ini|${PARVEL_WINDOWS_DIR}/parvel.ini.note,${CMAKE_SOURCE_DIR}/demo/parvel.ini|ON|plugins"
    "README-Windows.txt|${PARVEL_WINDOWS_DIR}/README-Windows.txt|OFF|."
    "LICENSE.txt|${licence}|OFF|."
    "operators-guide.txt|${CMAKE_SOURCE_DIR}/docs/operators.md|OFF|.")
set(package_files "")
set(package_entries plugins start-demo-operator.cmd)
set(package_commands
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${package_root}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${package_plugins})
foreach(entry IN LISTS package_texts)
    string(REPLACE "|" ";" fields "${entry}")
    list(GET fields 0 name)
    list(GET fields 1 inputs)
    list(GET fields 2 utf16)
    list(GET fields 3 folder)
    set(input_arg ${inputs})
    string(REPLACE "," ";" inputs "${inputs}")
    set(made ${CMAKE_BINARY_DIR}/package-texts/${name})
    add_custom_command(OUTPUT ${made}
        COMMAND ${CMAKE_COMMAND} "-DIN=${input_arg}" -DOUT=${made} -DUTF16=${utf16}
                -P ${text_script}
        DEPENDS ${inputs} ${text_script}
        COMMENT "Writing ${name} for Windows"
        VERBATIM)
    list(APPEND package_files ${made})
    list(APPEND package_commands COMMAND ${CMAKE_COMMAND} -E copy ${made} ${package_root}/${folder}/)
    if(folder STREQUAL ".")
        list(APPEND package_entries ${name})
    endif()
endforeach()
list(APPEND package_files ${PARVEL_WINDOWS_DIR}/start-demo-operator.cmd)
list(APPEND package_commands
    COMMAND ${CMAKE_COMMAND} -DIN=${PARVEL_WINDOWS_DIR}/start-demo-operator.cmd
            -DOUT=${package_root}/start-demo-operator.cmd -P ${text_script})

set(package_targets "")
foreach(target parvel Wrenfall demo-operator parvel-operators)
    if(NOT TARGET ${target})
        message(WARNING "The Windows package will lack ${target}: no such target")
        continue()
    endif()
    if(target STREQUAL "parvel" OR target STREQUAL "Wrenfall")
        set(folder ${package_plugins})
    else()
        set(folder ${package_root})
        list(APPEND package_entries $<TARGET_FILE_NAME:${target}>)
    endif()
    list(APPEND package_commands COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${target}> ${folder}/)
    list(APPEND package_files $<TARGET_FILE:${target}>)
    list(APPEND package_targets ${target})
endforeach()

add_custom_command(OUTPUT ${package_zip}
    ${package_commands}
    COMMAND ${CMAKE_COMMAND} -E rm -f ${package_zip}
    COMMAND ${CMAKE_COMMAND} -E chdir ${package_root} ${CMAKE_COMMAND} -E tar cf ${package_zip} --format=zip ${package_entries}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    DEPENDS ${package_files} ${package_targets}
    COMMENT "Packing ${package_zip}"
    VERBATIM)
add_custom_target(package DEPENDS ${package_zip})
