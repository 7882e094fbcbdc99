#!/bin/sh
# HTTP bench under Wine: builds the 64-bit Windows bench server (Release, in build/bench-win64
# unless a build directory is given), runs wrk against it on loopback and prints requests/s, p99
# latency, their ratio and the memory growth.
#   scripts/bench-http.sh [BUILD_DIR]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/bench-win64}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZORU_BUILD_BENCH=ON -DZORU_BUILD_TESTS=OFF \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw64.cmake" >/dev/null
cmake --build "$build" --target bench_http_server
prefix="$build/wineprefix"
"$root/cmake/wine.sh" "$prefix" init
status=0
/usr/bin/python3 "$root/bench/http/bench_http.py" "$root/cmake/wine.sh" "$prefix" run "$build/bench/http/bench_http_server.exe" || status=$?
"$root/cmake/wine.sh" "$prefix" stop
exit $status
