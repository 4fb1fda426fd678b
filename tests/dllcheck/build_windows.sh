#!/bin/bash
# SPDX-License-Identifier: GPL-2.0-or-later
# build_windows.sh SOURCE BUILD CMAKE [WERROR]: configures and builds the 32-bit Windows
# plug-ins, with warnings as errors when WERROR is ON (as the Linux build has it).
set -u
source_dir=$1 build_dir=$2 cmake=$3 werror=${4:-OFF}
if ! command -v i686-w64-mingw32-g++ >/dev/null; then
    echo "SKIP: i686-w64-mingw32-g++ is not installed (Debian package g++-mingw-w64-i686)"
    exit 77
fi
# A build made with another toolchain file keeps the compilers it found then: start afresh.
toolchain=$source_dir/cmake/mingw-i686.cmake
stamp=$build_dir/toolchain.sha256
wanted=$(sha256sum "$toolchain" | cut -d' ' -f1)
if [ ! -f "$build_dir/build.ninja" ] || [ "$(cat "$stamp" 2>/dev/null)" != "$wanted" ]; then
    "$cmake" --fresh -S "$source_dir" -B "$build_dir" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release || exit 1
    echo "$wanted" >"$stamp"
fi
"$cmake" -S "$source_dir" -B "$build_dir" -DCMAKE_COMPILE_WARNING_AS_ERROR="$werror" >/dev/null || exit 1
"$cmake" --build "$build_dir" || exit 1
"$cmake" --build "$build_dir" --target package || exit 1
