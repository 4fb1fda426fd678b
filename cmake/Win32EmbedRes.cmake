# Turns a compiled .res into a C++ source that registers it with the Win32 layer.
# Inputs: RES, OUT, MODULE_NAME, ENTRY (a function name or NONE).
file(READ ${RES} hex HEX)
string(LENGTH "${hex}" hex_len)
math(EXPR size "${hex_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
# Keep lines short for compilers and editors.
string(REGEX REPLACE "((0x..,){16})" "\\1\n    " bytes "${bytes}")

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
