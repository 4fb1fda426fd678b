#!/bin/bash
# SPDX-License-Identifier: GPL-2.0-or-later
# check_dlls.sh PLUGINS_DIR: each plug-in DLL exports exactly the names the host looks for,
# undecorated, and imports only DLLs that every Windows has (no compiler runtime beside it).
set -u
plugins=$1
objdump=i686-w64-mingw32-objdump
if ! command -v $objdump >/dev/null; then
    echo "SKIP: $objdump is not installed (Debian package binutils-mingw-w64-i686)"
    exit 77
fi

system_dlls=" kernel32.dll user32.dll gdi32.dll ole32.dll oleaut32.dll msvcrt.dll advapi32.dll \
shell32.dll comctl32.dll comdlg32.dll shlwapi.dll winmm.dll version.dll "
status=0

check() {
    local name=$1
    local dll=$plugins/$name
    shift
    local expected
    expected=$(printf '%s\n' "$@" | sort)
    if [ ! -f "$dll" ]; then
        echo "FAIL: $dll was not built"
        status=1
        return
    fi
    local dump
    dump=$($objdump -p "$dll") || { echo "FAIL: objdump cannot read $dll"; status=1; return; }
    if ! $objdump -f "$dll" | grep -q 'file format pei-i386'; then
        echo "FAIL: $dll is not a 32-bit PE"
        status=1
    fi
    # Names of the export table: the lines "[   n] Name" after "[Ordinal/Name Pointer] Table".
    local exports
    exports=$(awk '/\[Ordinal\/Name Pointer\] Table/ {on=1; next}
                   on && /^[ \t]*\[ *[0-9]+\]/ {print $NF; next}
                   on && !/^[ \t]*$/ {on=0}' <<<"$dump" | sort)
    if [ "$exports" != "$expected" ]; then
        echo "FAIL: $name exports:"
        echo "$exports"
        echo "expected exactly:"
        echo "$expected"
        status=1
    else
        echo "ok: $name exports exactly $(echo $expected)"
    fi
    local import
    for import in $(awk '/DLL Name:/ {print tolower($3)}' <<<"$dump"); do
        if [[ "$system_dlls" != *" $import "* ]]; then
            echo "FAIL: $name imports $import, which is not a system DLL"
            status=1
        fi
    done
    echo "ok: $name imports $(awk '/DLL Name:/ {printf "%s ", $3}' <<<"$dump")"
}

check parvel.dll MirandaPluginInfo Load Unload
check Wrenfall.dll MirandaPluginInfoEx MirandaPluginInterfaces Load Unload
exit $status
