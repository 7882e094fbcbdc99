#!/bin/sh
# XML benches (Release, no sanitizers):
#   bench_xml        the reader's load speed and peak heap beside pugixml and libxml2 (native,
#                    build/bench);
#   bench_xml_scale  LoadFromString + SaveToString at 64 KB, 256 KB and 1 MB, the cost per byte
#                    against the 64 KB document's: natively (with the peak heap), then as the
#                    64-bit Windows build under Wine (build/bench-win64, in a prefix of its own).
#   scripts/bench-xml.sh [repetitions [rounds [BEFORE_SCALE_EXE]]]
# BEFORE_SCALE_EXE, a bench_xml_scale.exe built from an earlier commit, runs under Wine after the
# current one, so that the table shows before and after in the same run. ZORU_BENCH_XML_WINE=0
# leaves out the Wine rows.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/bench"
jobs=${ZORU_JOBS:-$(nproc 2>/dev/null || echo 2)}
repetitions=${1:-20}
rounds=${2:-7}
before=${3:-}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZORU_BUILD_BENCH=ON -DZORU_SANITIZE=OFF \
  -DZORU_BUILD_TESTS=OFF -DCMAKE_CXX_COMPILER=g++ -DCMAKE_C_COMPILER=gcc >/dev/null
cmake --build "$build" --target bench_xml bench_xml_scale -j "$jobs"
"$build/bench/xml/bench_xml" "$repetitions"
echo
"$build/bench/xml/bench_xml_scale" "$rounds"

if [ "${ZORU_BENCH_XML_WINE:-1}" = 0 ]; then
  exit 0
fi
win="$root/build/bench-win64"
cmake -S "$root" -B "$win" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZORU_BUILD_BENCH=ON -DZORU_BUILD_TESTS=OFF \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw64.cmake" >/dev/null
cmake --build "$win" --target bench_xml_scale -j "$jobs"
prefix="$win/wineprefix"
"$root/cmake/wine.sh" "$prefix" init
status=0
echo
"$root/cmake/wine.sh" "$prefix" run "$win/bench/xml/bench_xml_scale.exe" "$rounds" || status=$?
if [ -n "$before" ]; then
  echo
  echo "before: $before"
  "$root/cmake/wine.sh" "$prefix" run "$before" "$rounds" || status=$?
fi
"$root/cmake/wine.sh" "$prefix" stop
exit $status
