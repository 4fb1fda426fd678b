# SPDX-License-Identifier: GPL-2.0-or-later
# demo-operator.exe for the Windows download: the same pages (every source but ServerLinux.cpp)
# over a Winsock server of its own (Debian's cpp-httplib is a Linux library: its header only
# declares), a PNG writer in place of libpng and the system's code page functions in place of
# iconv.
# nlohmann/json is header-only: Debian's copy serves the cross build too, from a folder that
# holds only it (the rest of /usr/include is the Linux C library's).
set(demo_headers ${CMAKE_CURRENT_BINARY_DIR}/headers)
foreach(header nlohmann)
    if(NOT EXISTS /usr/include/${header})
        message(WARNING "No /usr/include/${header} (Debian package nlohmann-json3-dev): demo-operator.exe is left out")
        return()
    endif()
    file(MAKE_DIRECTORY ${demo_headers})
    file(CREATE_LINK /usr/include/${header} ${demo_headers}/${header} SYMBOLIC)
endforeach()

add_executable(demo-operator
    src/DemoOperator.cpp
    src/DemoRoutes.cpp
    src/Http.cpp
    src/OperatorIni.cpp
    src/PageMarkup.cpp
    src/Picture.cpp
    src/Server.cpp
    src/ServerWindows.cpp
    src/StoredPng.cpp
    src/Switches.cpp
    src/main.cpp
)
target_include_directories(demo-operator SYSTEM PRIVATE ${demo_headers}
                                                        ${CMAKE_CURRENT_SOURCE_DIR}/win)
# Windows 7 and later (the library's Winsock calls need at least Vista's); gmtime_r.
target_compile_definitions(demo-operator PRIVATE _WIN32_WINNT=0x0601 _POSIX_THREAD_SAFE_FUNCTIONS)
target_link_libraries(demo-operator PRIVATE ws2_32)
