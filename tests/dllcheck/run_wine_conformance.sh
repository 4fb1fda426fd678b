#!/bin/bash
# SPDX-License-Identifier: GPL-2.0-or-later
# run_wine_conformance.sh EXE [gtest options]: runs the Win32 conformance cases (built for
# Windows) under Wine, in a Wine prefix of its own that is removed afterwards, on Xvfb when
# there is no display.
set -u
exe=$1
shift
source "$(dirname "$0")/wine_common.sh"
if [ ! -f "$exe" ]; then
    echo "FAIL: $exe was not built"
    exit 1
fi
work=$(mktemp -d /tmp/win32conf.XXXXXX)
wine_prefix_in "$work"
# The system locale of the operators' users: ANSI code page 1251. Wine takes it from the name
# alone; the locale need not be installed (env keeps bash from trying to load it).
locale=(env LC_ALL=ru_RU.UTF-8)
cleanup() {
    wineserver -k >/dev/null 2>&1
    rm -rf "$work"
}
trap cleanup EXIT

started=$(date +%s%N)
# Unmanaged windows: with no window manager on Xvfb, Wine otherwise waits 2 s for one on
# every hide. The prefix is finished before the cases run.
"${locale[@]}" wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
wineserver -w
prefix_ready=$(date +%s%N)
cp "$exe" "$work/"
run timeout 120 "${locale[@]}" wine "$work/$(basename "$exe")" "$@"
status=$?
now=$(date +%s%N)
echo "prefix made in $(( (prefix_ready - started) / 1000000 )) ms, cases ran in $(( (now - prefix_ready) / 1000000 )) ms"
[ $status -eq 124 ] && echo "FAIL: the cases did not finish within 120 s"
exit $status
