#!/bin/bash
# build_windows.sh SOURCE BUILD CMAKE: configures and builds the 32-bit Windows plug-ins.
set -u
source_dir=$1 build_dir=$2 cmake=$3
if ! command -v i686-w64-mingw32-g++ >/dev/null; then
    echo "SKIP: i686-w64-mingw32-g++ is not installed (Debian package g++-mingw-w64-i686)"
    exit 77
fi
if [ ! -f "$build_dir/build.ninja" ]; then
    "$cmake" -S "$source_dir" -B "$build_dir" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/mingw-i686.cmake" \
        -DCMAKE_BUILD_TYPE=Release || exit 1
fi
"$cmake" --build "$build_dir" || exit 1
"$cmake" --build "$build_dir" --target package || exit 1
