#!/bin/sh
# Builds the XML load benchmark (Release, no sanitizers) in build/bench and runs it.
#   scripts/bench-xml.sh [repetitions]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/bench"
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZORU_BUILD_BENCH=ON -DZORU_SANITIZE=OFF \
  -DZORU_BUILD_TESTS=OFF -DCMAKE_CXX_COMPILER=g++ -DCMAKE_C_COMPILER=gcc >/dev/null
cmake --build "$build" --target bench_xml -j "$jobs"
"$build/bench/xml/bench_xml" "$@"
