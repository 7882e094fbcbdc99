#!/bin/sh
# Installs what is missing, builds all three configurations and runs every test: the fuzzers of
# scripts/fuzz.sh for two minutes each (ZORU_FUZZ_SECONDS), the native suite (AddressSanitizer +
# UBSan) and the Windows suite under Wine; the 32-bit Windows build is built and linked only (its
# header checked), as these machines run no 32-bit program.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" win64 win32 native
jobs=${ZORU_JOBS:-$(nproc 2>/dev/null || echo 2)}
status=0
"$root/scripts/fuzz.sh" "${ZORU_FUZZ_SECONDS:-120}" || status=1
echo "== tests: native"
(cd "$root/build/native" && ctest --output-on-failure -j "$jobs") || status=1
echo "== tests: win64 under Wine"
(cd "$root/build/win64" && ctest --output-on-failure -j "$jobs") || status=1
echo "== tests: win32, the executable's header (no 32-bit Wine here)"
(cd "$root/build/win32" && ctest --output-on-failure -L '^pe$') || status=1
exit $status
