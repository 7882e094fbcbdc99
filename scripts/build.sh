#!/bin/sh
# Configures and builds one configuration: win64, win32 or native (default: all three), with
# ZORU_JOBS parallel jobs (default: the number of processors).
#   scripts/build.sh [win64|win32|native]...
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${ZORU_JOBS:-$(nproc 2>/dev/null || echo 2)}
configs=${*:-win64 win32 native}
for c in $configs; do
  case "$c" in
    win64) args="-DCMAKE_TOOLCHAIN_FILE=$root/cmake/toolchain-mingw64.cmake -DCMAKE_BUILD_TYPE=Release" ;;
    win32) args="-DCMAKE_TOOLCHAIN_FILE=$root/cmake/toolchain-mingw32.cmake -DCMAKE_BUILD_TYPE=Release" ;;
    native) args="-DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=g++ -DCMAKE_C_COMPILER=gcc" ;;
    *) echo "unknown configuration: $c" >&2; exit 2 ;;
  esac
  echo "== build $c"
  # shellcheck disable=SC2086
  cmake -S "$root" -B "$root/build/$c" -G Ninja $args >/dev/null
  cmake --build "$root/build/$c" -j "$jobs"
done
