#!/bin/sh
# Builds the libFuzzer tree (clang, AddressSanitizer + UBSan) in build/fuzz and runs each fuzzer
# on its seed corpus for the given number of seconds (default 120 each), one after the other:
#   fuzz_xml_reader        the XML reader (load, save, load again);
#   fuzz_http_connection   one HTTP connection fed a client's byte stream from memory;
#   fuzz_soap_request      the same, through the web module, the SOAP runtime and the real
#                          implementation over a file key store in a temporary folder;
#   fuzz_key_store         a key's status document and .ini, read through ReadC2V, directly and
#                          as a SOAP request.
# A fuzzer fails on a crash, a sanitizer report, a failed check of its own, a timeout or, for the
# connection's fuzzers, an allocation over 16 MB or a process over 2 GB (a connection's
# buffering is bounded far below that); the input that caused it is kept in
# build/fuzz/artifacts/<name>/.
# Each fuzzer's log is build/fuzz/<target>.log; its final statistics are printed. With
# ZORU_FUZZ_WORKERS=N (default 1), each fuzzer runs as N processes side by side that share its
# working corpus, each for the given time; their logs are build/fuzz/<name>-workers/fuzz-<i>.log
# and the executions printed are their sum, the memory their peak.
#   [ZORU_FUZZ_WORKERS=N] scripts/fuzz.sh [seconds]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-120}
build="$root/build/fuzz"
jobs=${ZORU_JOBS:-$(nproc 2>/dev/null || echo 2)}
workers=${ZORU_FUZZ_WORKERS:-1}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZORU_BUILD_FUZZ=ON \
  -DZORU_BUILD_TESTS=OFF -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang >/dev/null
cmake --build "$build" --target fuzz_xml_reader fuzz_http_connection fuzz_soap_request fuzz_key_store -j "$jobs"

failed=0

# run_fuzzer NAME TARGET FAILURE-PATTERN [libFuzzer options...]: runs build/fuzz/fuzz/NAME/TARGET
# on the seed corpus fuzz/NAME/corpus. New inputs go to a working corpus in the build tree
# (build/fuzz/NAME-corpus); the seed corpus in the repo stays as is.
run_fuzzer() {
  name=$1
  target=$2
  pattern=$3
  shift 3
  work="$build/$name-corpus"
  artifacts="$build/artifacts/$name"
  log="$build/$target.log"
  mkdir -p "$work" "$artifacts"
  echo "== $target for ${seconds}s, $workers worker(s) (log: $log)"
  status=0
  logs="$log"
  if [ "$workers" -gt 1 ]; then
    # libFuzzer writes each worker's log as fuzz-<i>.log in the current folder.
    dir="$build/$name-workers"
    rm -rf "$dir"
    mkdir -p "$dir"
    set -- -jobs="$workers" -workers="$workers" "$@"
    logs="$log $dir/fuzz-*.log"
  else
    dir="$build"
  fi
  (cd "$dir" && UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ASAN_OPTIONS=abort_on_error=1:detect_leaks=1 \
    "$build/fuzz/$name/$target" -max_total_time="$seconds" -timeout=20 -artifact_prefix="$artifacts/" \
    -print_final_stats=1 "$@" "$work" "$root/fuzz/$name/corpus") >"$log" 2>&1 || status=$?
  # shellcheck disable=SC2086
  if [ "$status" -ne 0 ] ||
    cat $logs | grep -qE "ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error:|$pattern"; then
    # shellcheck disable=SC2086
    tail -n 40 $logs
    echo "$target FAILED (exit $status); see $logs and $artifacts" >&2
    failed=1
    return 0
  fi
  # The log holds every worker's final statistics too.
  awk -F': +' '/^stat::number_of_executed_units/ { n += $2; w++ }
    /^stat::peak_rss_mb/ { if ($2 > rss) rss = $2 }
    END { printf "stat::number_of_executed_units: %d (%d worker(s))\nstat::peak_rss_mb: %d\n", n, w, rss }' "$log"
  echo "$target passed"
}

run_fuzzer xml fuzz_xml_reader "xml fuzz:" -rss_limit_mb=2048
# Inputs up to 200000 bytes from the start (-len_control=0): heads over the 16 KiB limit and long
# chunked bodies are reached within a short run; libFuzzer's default grows the length too slowly.
run_fuzzer http fuzz_http_connection "http fuzz:" -max_len=200000 -len_control=0 -malloc_limit_mb=16 \
  -rss_limit_mb=2048 -dict="$root/fuzz/http/http.dict"
run_fuzzer soap fuzz_soap_request "soap fuzz:" -max_len=65536 -malloc_limit_mb=16 -rss_limit_mb=2048 \
  -dict="$root/fuzz/soap/soap.dict"
run_fuzzer keystore fuzz_key_store "keystore fuzz:" -max_len=65536 -malloc_limit_mb=16 -rss_limit_mb=2048 \
  -dict="$root/fuzz/keystore/keystore.dict"
exit $failed
