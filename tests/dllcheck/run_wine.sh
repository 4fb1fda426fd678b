#!/bin/bash
# SPDX-License-Identifier: GPL-2.0-or-later
# run_wine.sh BIN_DIR [OPTIONS...]: runs the Win32 test host (BIN_DIR/wintest.exe, or the
# program WINTEST_PROGRAM names there, given the OPTIONS: GoogleTest's, such as --gtest_filter) under Wine against the plug-ins in
# BIN_DIR/plugins, in a host folder and a Wine prefix of its own that are removed afterwards. Windows need a display: Xvfb when there is none. DirectShow renders a sound only
# onto an audio device: a private PulseAudio null sink gives it one, and what reaches it is
# recorded beside the host so that the host can tell that a graph ran.
set -u
bin=$1
shift
source "$(dirname "$0")/wine_common.sh"
for tool in pulseaudio pactl parecord; do
    if ! command -v $tool >/dev/null; then
        echo "FAIL: $tool is needed for an audio device under Wine (Debian packages pulseaudio, pulseaudio-utils)"
        exit 1
    fi
done
program=${WINTEST_PROGRAM:-wintest.exe}
if [ ! -f "$bin/$program" ]; then
    echo "FAIL: $bin/$program was not built"
    exit 1
fi
work=$(mktemp -d /tmp/wintest.XXXXXX)
wine_prefix_in "$work"
# Freed strings go back to the allocator at once, so that the page double sees them freed.
export OANOCACHE=1
sound_server="" recorder="" x_server=""
cleanup() {
    # Only the wineserver of our own prefix, and the processes started here.
    wineserver -k >/dev/null 2>&1
    [ -n "$recorder" ] && kill -INT "$recorder" 2>/dev/null && wait "$recorder"
    [ -n "$sound_server" ] && kill "$sound_server" 2>/dev/null && wait "$sound_server"
    [ -n "$x_server" ] && kill "$x_server" 2>/dev/null && wait "$x_server"
    rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/host/plugins" "$work/pulse" "$work/home"
chmod 700 "$work/pulse"
cp "$bin/$program" "$work/host/"
cp "$bin"/plugins/*.dll "$work/host/plugins/"

# Its own HOME and runtime folder: no session bus, no user's server, and root is fine.
HOME=$work/home XDG_RUNTIME_DIR=$work/pulse pulseaudio -n --daemonize=no --exit-idle-time=-1 \
    --use-pid-file=no --load="module-null-sink sink_name=nullsink" \
    --load="module-native-protocol-unix socket=$work/pulse/native auth-anonymous=1" \
    --load=module-always-sink >"$work/pulse.log" 2>&1 &
sound_server=$!
export PULSE_SERVER=unix:$work/pulse/native
for _ in $(seq 100); do
    pactl info >/dev/null 2>&1 && break
    sleep 0.05
done
if ! pactl info >/dev/null 2>&1; then
    echo "FAIL: the private PulseAudio server did not start:"
    cat "$work/pulse.log"
    exit 1
fi
# 8 kHz 16-bit mono, like the host's test sounds; the host reads it as it grows.
parecord -d nullsink.monitor --latency-msec=20 --format=s16le --rate=8000 --channels=1 \
    --file-format=wav "$work/host/played.wav" &
recorder=$!
export WINTEST_PLAYED=played.wav

# Without a display, an X server of our own: it picks a free display number itself and tells
# it (-displayfd), so that runs side by side never take the same one. True colour: the checks
# compare a picture's pixels as the window shows them.
if [ -z "${DISPLAY:-}" ] && command -v Xvfb >/dev/null; then
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" \
        >"$work/xvfb.log" 2>&1 &
    x_server=$!
    for _ in $(seq 200); do
        [ -s "$work/display" ] && break
        sleep 0.05
    done
    if [ ! -s "$work/display" ]; then
        echo "FAIL: Xvfb did not start:"
        cat "$work/xvfb.log"
        exit 1
    fi
    export DISPLAY=:$(head -n 1 "$work/display")
fi

started=$(date +%s%N)
# Unmanaged windows: with no window manager on Xvfb, Wine otherwise waits 2 s for one on
# every hide (each message box and each closing of the send window).
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
timeout 240 wine "$work/host/$program" "$@"
status=$?
echo "wine run took $(( ($(date +%s%N) - started) / 1000000 )) ms, creating the prefix included"
if [ $status -eq 124 ]; then
    echo "FAIL: the test host did not finish within 240 s"
fi
exit $status
