# SPDX-License-Identifier: GPL-2.0-or-later
# add_module_resources(target file.rc [ENTRY symbol|NONE] [NAME modname])
#
# Compiles a resource script into the target. On Windows the toolchain's resource compiler
# links it. Elsewhere the same script is compiled to a binary .res with windres and embedded,
# so the Win32 layer reads the very templates Windows would read. The embedded module
# registers itself with the layer when the library is loaded (calling ENTRY, default DllMain,
# with DLL_PROCESS_ATTACH) and unregisters when it is unloaded (DLL_PROCESS_DETACH).
# ENTRY NONE registers the resources only. NAME defaults to the target's name.
set(_WIN32_RESOURCES_DIR ${CMAKE_CURRENT_LIST_DIR})

# Run as a script (cmake -DRES=... -DOUT=... -DMODULE_NAME=... -DENTRY=... -P this file), it turns
# a compiled .res into a C++ source that registers it with the Win32 layer.
if(CMAKE_SCRIPT_MODE_FILE AND DEFINED RES)
    file(READ ${RES} hex HEX)
    string(LENGTH "${hex}" hex_len)
    math(EXPR size "${hex_len} / 2")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    # Keep lines short for compilers and editors.
    string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n    " bytes "${bytes}")

    if(ENTRY STREQUAL "NONE")
        set(entry_decl "")
        set(entry_arg "nullptr")
    else()
        set(entry_decl "extern \"C\" BOOL WINAPI ${ENTRY}(HINSTANCE, DWORD, LPVOID);")
        set(entry_arg "&${ENTRY}")
    endif()

    file(WRITE ${OUT}.tmp "// Generated from ${RES}: do not edit.
#include <win32layer.h>

${entry_decl}

namespace {
alignas(4) const unsigned char kResources[${size} + 1] = {
    ${bytes}
};

// Registers on load and unregisters on unload, as the loader calls a module's entry point.
struct ModuleRegistration {
    HINSTANCE instance;
    ModuleRegistration()
        : instance(win32::registerModule(\"${MODULE_NAME}\", kResources, ${size}, ${entry_arg})) {}
    ~ModuleRegistration() { win32::unregisterModule(instance); }
};
const ModuleRegistration registration;
}  // namespace
")
    file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
    file(REMOVE ${OUT}.tmp)
    return()
endif()

function(add_module_resources target rc)
    cmake_parse_arguments(ARG "" "ENTRY;NAME" "" ${ARGN})
    if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
        target_sources(${target} PRIVATE ${rc})
        return()
    endif()
    if(NOT ARG_ENTRY)
        set(ARG_ENTRY DllMain)
    endif()
    if(NOT ARG_NAME)
        set(ARG_NAME ${target})
    endif()
    find_program(WINDRES_EXECUTABLE NAMES i686-w64-mingw32-windres x86_64-w64-mingw32-windres windres REQUIRED)

    get_filename_component(rc_path ${rc} ABSOLUTE)
    get_filename_component(rc_dir ${rc_path} DIRECTORY)
    get_filename_component(rc_name ${rc_path} NAME_WE)
    set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources)
    set(res ${out_dir}/${rc_name}.res)
    set(cpp ${out_dir}/${rc_name}_res.cpp)
    # The script may pull in icons, bitmaps and headers from its own folder.
    file(GLOB rc_neighbours ${rc_dir}/*.ico ${rc_dir}/*.bmp ${rc_dir}/*.cur ${rc_dir}/*.h
         ${rc_dir}/*.rc ${rc_dir}/*.rc2 ${rc_dir}/*.dlg ${rc_dir}/*.manifest)
    set(win32_include ${_WIN32_RESOURCES_DIR}/../platform/win32/include)

    add_custom_command(OUTPUT ${res}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}
        COMMAND ${WINDRES_EXECUTABLE} -O res -I ${win32_include} -I ${rc_dir}
                --include-dir=${rc_dir} -i ${rc_path} -o ${res}
        WORKING_DIRECTORY ${rc_dir}
        DEPENDS ${rc_path} ${rc_neighbours} ${win32_include}/windows.h
        COMMENT "Compiling resources ${rc}"
        VERBATIM)
    add_custom_command(OUTPUT ${cpp}
        COMMAND ${CMAKE_COMMAND} -DRES=${res} -DOUT=${cpp} -DMODULE_NAME=${ARG_NAME}
                -DENTRY=${ARG_ENTRY} -P ${_WIN32_RESOURCES_DIR}/Win32Resources.cmake
        DEPENDS ${res} ${_WIN32_RESOURCES_DIR}/Win32Resources.cmake
        VERBATIM)
    target_sources(${target} PRIVATE ${cpp})
endfunction()
