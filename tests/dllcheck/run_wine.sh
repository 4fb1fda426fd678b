#!/bin/bash
# run_wine.sh BIN_DIR: runs the Win32 test host (BIN_DIR/wintest.exe) under Wine against the
# plug-ins in BIN_DIR/plugins, in a host folder and a Wine prefix of its own that are removed
# afterwards. Windows need a display: Xvfb when there is none.
set -u
bin=$1
shift
if ! command -v wine >/dev/null; then
    echo "SKIP: wine is not installed (Debian packages wine, wine32)"
    exit 77
fi
if [ ! -f "$bin/wintest.exe" ]; then
    echo "FAIL: $bin/wintest.exe was not built"
    exit 1
fi
work=$(mktemp -d /tmp/wintest.XXXXXX)
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEARCH=win32
# No prompts to install Wine's Mono and Gecko: this prefix is thrown away.
export WINEDLLOVERRIDES="mscoree=;mshtml="
cleanup() {
    # Only the wineserver of our own prefix.
    wineserver -k >/dev/null 2>&1
    rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/host/plugins"
cp "$bin/wintest.exe" "$work/host/"
cp "$bin"/plugins/*.dll "$work/host/plugins/"

run() {
    if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null; then
        xvfb-run -a "$@"
    else
        "$@"
    fi
}

started=$(date +%s%N)
run timeout 240 wine "$work/host/wintest.exe" "$@"
status=$?
echo "wine run took $(( ($(date +%s%N) - started) / 1000000 )) ms, creating the prefix included"
if [ $status -eq 124 ]; then
    echo "FAIL: the test host did not finish within 240 s"
fi
exit $status
