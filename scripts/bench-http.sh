#!/bin/sh
# HTTP bench under Wine: builds the 64-bit Windows bench servers (Release, in build/bench-win64
# unless a build directory is given) and runs wrk and Python clients against them on loopback:
# new connections beside a minimal Winsock server, kept-alive rates (ReadC2V against the cost of
# reading its key files), the tail's shape at 64 connections against the bare responder's, slow
# clients (trickled headers, trickled bodies, readers that pipeline requests and take the
# answers slowly, and non-readers that leave a large ReadC2V answer unread), clients that ask
# ReadC2V of a 1 MB key and reset before they read (starvation), memory growth over 10^5
# requests, memory growth per connection under floods of blank lines and of padded chunk sizes,
# per connection that holds a head of many fields and stalls its body, and the threads and memory
# a server keeps once 255 connections have come and gone. Every target is printed beside its
# figure; bench/http/bench_http.py tells them all.
#   scripts/bench-http.sh [BUILD_DIR] [BEFORE_SERVER_EXE]
# BEFORE_SERVER_EXE, a bench_http_server.exe built from an earlier commit (for example this
# script's BUILD_DIR/bench/http/bench_http_server.exe in a checkout of that commit), runs the
# non-readers and starvation rows a second time, after the others, so that the table shows the
# figures before and after a change in the same run.
# ZORU_BENCH_ROWS="name ..." runs only the rows named (new-connections, kept-alive, p99,
# slow-clients, slow-bodies, slow-readers, non-readers, starvation, memory, flood-memory,
# stalled-bodies, idle-threads), for instance ZORU_BENCH_ROWS=starvation scripts/bench-http.sh "" OLD.exe.
# The key folder the servers read is BUILD_DIR/bench-keys, made anew on each run: the example
# keys of service/keys and the large keys of the non-readers and starvation rows.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/bench-win64}
before=${2:-}
if [ -n "$before" ]; then
  if [ ! -f "$before" ]; then
    echo "bench-http.sh: no such server: $before" >&2
    exit 2
  fi
  before=$(cd "$(dirname "$before")" && pwd)/$(basename "$before")
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZORU_BUILD_BENCH=ON -DZORU_BUILD_TESTS=OFF \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw64.cmake" >/dev/null
cmake --build "$build" --target bench_http_server bench_minimal_server
prefix="$build/wineprefix"
"$root/cmake/wine.sh" "$prefix" init
keys="$build/bench-keys"
rm -rf "$keys"
mkdir -p "$keys"
cp "$root"/service/keys/* "$keys/"
status=0
/usr/bin/python3 "$root/bench/http/bench_http.py" "$root/cmake/wine.sh" "$prefix" \
  "$build/bench/http/bench_http_server.exe" "$build/bench/http/bench_minimal_server.exe" "$keys" ${before:+"$before"} || status=$?
"$root/cmake/wine.sh" "$prefix" stop
exit $status
