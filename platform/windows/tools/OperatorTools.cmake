# parvel-operators.exe: the operator tools' offline commands for the Windows download, from
# the operators/ sources themselves. Those sources are written against the Win32 subset of
# platform/win32 (its WCHAR is char16_t, and its profile reader is ours), so they are compiled
# here against that subset's headers, and LayerBridge.cpp answers the subset's functions with
# Windows' own: the file is then read exactly as parvel.dll reads it on Windows.
set(tools_dir ${CMAKE_CURRENT_LIST_DIR})

add_library(operator_tools_bridge STATIC ${tools_dir}/LayerBridge.cpp)

add_executable(parvel-operators
    ${tools_dir}/OperatorsMain.cpp
    ${tools_dir}/Offline.cpp
    ${CMAKE_SOURCE_DIR}/operators/Check.cpp
    ${CMAKE_SOURCE_DIR}/operators/Command.cpp
    ${CMAKE_SOURCE_DIR}/operators/OperatorFile.cpp
    ${CMAKE_SOURCE_DIR}/parvel/Operators.cpp
    ${CMAKE_SOURCE_DIR}/parvel/CombineFormula.cpp
    ${CMAKE_SOURCE_DIR}/plughost/Arguments.cpp
    ${tools_dir}/OperatorFilePlace.cpp
)
# The subset's <windows.h> before the toolchain's. The operators' headers name nlohmann/json,
# which is header-only: Debian's copy, from a folder that holds only it (the rest of
# /usr/include is the Linux C library's).
set(tools_headers ${CMAKE_CURRENT_BINARY_DIR}/tools-headers)
file(MAKE_DIRECTORY ${tools_headers})
file(CREATE_LINK /usr/include/nlohmann ${tools_headers}/nlohmann SYMBOLIC)
target_include_directories(parvel-operators SYSTEM BEFORE PRIVATE
    ${CMAKE_SOURCE_DIR}/platform/win32/include ${tools_headers})
target_link_libraries(parvel-operators PRIVATE operator_tools_bridge)
# A subset function without its bridge must fail the link, not be bound to the system's
# function of another calling convention.
target_link_options(parvel-operators PRIVATE -Wl,--disable-stdcall-fixup)
# GCC 12 warns of an overlap in std::string's operator+ that cannot happen (its bug 105329),
# at -O3 only, as the Release build of the download compiles.
target_compile_options(parvel-operators PRIVATE -Wno-restrict)
