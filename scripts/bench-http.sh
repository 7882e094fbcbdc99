#!/bin/sh
# HTTP bench under Wine: builds the 64-bit Windows bench servers (Release, in build/bench-win64
# unless a build directory is given) and runs wrk and Python clients against them on loopback:
# new connections beside a minimal Winsock server, kept-alive rates (ReadC2V against the cost of
# reading its key files), p99 at 64 connections against the bare responder's, slow clients
# (trickled headers, trickled bodies, and readers that pipeline requests and take the answers
# slowly), memory growth over 10^5 requests, memory growth per connection under floods of blank
# lines and of padded chunk sizes, and per connection that holds a head of many fields and
# stalls its body. Every target is printed beside its figure; bench/http/bench_http.py tells
# them all.
#   scripts/bench-http.sh [BUILD_DIR]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/bench-win64}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZORU_BUILD_BENCH=ON -DZORU_BUILD_TESTS=OFF \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw64.cmake" >/dev/null
cmake --build "$build" --target bench_http_server bench_minimal_server
prefix="$build/wineprefix"
"$root/cmake/wine.sh" "$prefix" init
# The example keys, by their Windows path (Wine maps / to Z:).
keys="Z:$(printf '%s' "$root/service/keys/" | tr / '\\')"
status=0
/usr/bin/python3 "$root/bench/http/bench_http.py" "$root/cmake/wine.sh" "$prefix" \
  "$build/bench/http/bench_http_server.exe" "$build/bench/http/bench_minimal_server.exe" "$keys" || status=$?
"$root/cmake/wine.sh" "$prefix" stop
exit $status
