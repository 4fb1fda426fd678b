# add_module_resources(target file.rc): compiles a resource script into the target.
# On Windows the toolchain's resource compiler links it; elsewhere the same script is compiled
# to a binary .res with windres and embedded, so the Win32 layer reads the very templates
# Windows would read. (Filled in with the Win32 layer.)
function(add_module_resources target rc)
    if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
        target_sources(${target} PRIVATE ${rc})
    endif()
endfunction()
