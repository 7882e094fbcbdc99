#!/bin/sh
# Builds the libFuzzer tree (clang, AddressSanitizer + UBSan) in build/fuzz and runs the XML
# reader fuzzer on the seed corpus for the given number of seconds (default 120). Fails on a
# crash, a sanitizer report or a save/load mismatch; the input that caused it is kept in
# build/fuzz/artifacts/.
#   scripts/fuzz.sh [seconds]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-120}
build="$root/build/fuzz"
jobs=$(nproc 2>/dev/null || echo 2)

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZORU_BUILD_FUZZ=ON \
  -DZORU_BUILD_TESTS=OFF -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang >/dev/null
cmake --build "$build" --target fuzz_xml_reader -j "$jobs"

# New inputs go to a working corpus in the build tree; the seed corpus in the repo stays as is.
work="$build/xml-corpus"
artifacts="$build/artifacts"
mkdir -p "$work" "$artifacts"
log="$build/fuzz_xml_reader.log"
echo "== fuzz_xml_reader for ${seconds}s (log: $log)"
status=0
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ASAN_OPTIONS=abort_on_error=1:detect_leaks=1 \
  "$build/fuzz/xml/fuzz_xml_reader" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
  -artifact_prefix="$artifacts/" -print_final_stats=1 "$work" "$root/fuzz/xml/corpus" >"$log" 2>&1 || status=$?
tail -n 25 "$log"
if [ "$status" -ne 0 ] || grep -qE "ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error:|xml fuzz:" "$log"; then
  echo "fuzz_xml_reader FAILED (exit $status); see $log and $artifacts" >&2
  exit 1
fi
echo "fuzz_xml_reader passed"
