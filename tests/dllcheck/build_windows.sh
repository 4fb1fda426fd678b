#!/bin/bash
# build_windows.sh SOURCE BUILD CMAKE [WERROR]: configures and builds the 32-bit Windows
# plug-ins, with warnings as errors when WERROR is ON (as the Linux build has it).
set -u
source_dir=$1 build_dir=$2 cmake=$3 werror=${4:-OFF}
if ! command -v i686-w64-mingw32-g++ >/dev/null; then
    echo "SKIP: i686-w64-mingw32-g++ is not installed (Debian package g++-mingw-w64-i686)"
    exit 77
fi
if [ ! -f "$build_dir/build.ninja" ]; then
    "$cmake" -S "$source_dir" -B "$build_dir" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/mingw-i686.cmake" \
        -DCMAKE_BUILD_TYPE=Release || exit 1
fi
"$cmake" -S "$source_dir" -B "$build_dir" -DPARVEL_WERROR="$werror" >/dev/null || exit 1
"$cmake" --build "$build_dir" || exit 1
"$cmake" --build "$build_dir" --target package || exit 1
