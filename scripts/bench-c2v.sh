#!/bin/sh
# ReadC2V bench under Wine: builds bench/c2v for 64-bit Windows (Release, in build/bench-c2v) and
# runs it in the build's own Wine prefix: the times (bench_c2v, on the service's allocator), then
# the peak heaps (bench_c2v_heap, on a counting allocator). With a git revision as argument it first builds the same
# bench against the sources of that revision (in build/bench-c2v-before) and runs it too, so that
# the figures before and after a change come out of one run of the script.
#   scripts/bench-c2v.sh [BEFORE_REVISION] [RUNS]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
before=${1:-}
runs=${2:-5}
toolchain="$root/cmake/toolchain-mingw64.cmake"

build_bench() {  # source tree, build tree
  mkdir -p "$2"
  if ! { cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZORU_BUILD_BENCH=ON -DZORU_BUILD_TESTS=OFF \
           -DCMAKE_TOOLCHAIN_FILE="$toolchain" && cmake --build "$2" --target bench_c2v bench_c2v_heap; } \
       >"$2/bench-build.log" 2>&1; then
    tail -30 "$2/bench-build.log" >&2
    echo "bench-c2v.sh: the bench did not build in $2" >&2
    exit 1
  fi
}

after="$root/build/bench-c2v"
build_bench "$root" "$after"
if [ -n "$before" ]; then
  old="$root/build/bench-c2v-before"
  rm -rf "$old/src"
  mkdir -p "$old/src"
  git -C "$root" archive "$before" | tar -x -C "$old/src"
  # The bench's own sources are today's, so that both runs measure the same thing.
  rm -rf "$old/src/bench/c2v"
  cp -r "$root/bench/c2v" "$old/src/bench/c2v"
  cp "$root/tests/support/StatusDocuments.h" "$old/src/tests/support/"
  build_bench "$old/src" "$old/build"
fi

prefix="$after/wineprefix"
"$root/cmake/wine.sh" "$prefix" init
status=0
if [ -n "$before" ]; then
  echo "== before: $(git -C "$root" rev-parse --short "$before")"
  for exe in bench_c2v bench_c2v_heap; do
    (cd "$old/build" && "$root/cmake/wine.sh" "$prefix" run "$old/build/bench/c2v/$exe.exe" "$runs") || status=$?
  done
  echo
fi
echo "== after: $(git -C "$root" rev-parse --short HEAD)$(git -C "$root" diff --quiet HEAD -- . || echo ' with changes')"
for exe in bench_c2v bench_c2v_heap; do
  (cd "$after" && "$root/cmake/wine.sh" "$prefix" run "$after/bench/c2v/$exe.exe" "$runs") || status=$?
done
"$root/cmake/wine.sh" "$prefix" stop
exit $status
