# SPDX-License-Identifier: GPL-2.0-or-later
# Sourced by the Wine runs: skips when Wine is missing, puts the Wine prefix into $work (which
# the caller made), and runs a command on Xvfb when there is no display.
if ! command -v wine >/dev/null; then
    echo "SKIP: wine is not installed (Debian packages wine, wine32)"
    exit 77
fi
wine_prefix_in() {
    export WINEPREFIX=$1/prefix WINEDEBUG=-all WINEARCH=win32
    # No prompts to install Wine's Mono and Gecko: this prefix is thrown away.
    export WINEDLLOVERRIDES="mscoree=;mshtml="
}
run() {
    if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null; then
        xvfb-run -a "$@"
    else
        "$@"
    fi
}
