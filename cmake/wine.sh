#!/bin/sh
# Runs Windows programs under 64-bit Wine in a prefix of the build tree's own.
#   wine.sh PREFIX init            create (or update) the prefix
#   wine.sh PREFIX stop            stop that prefix's wineserver, nothing broader
#   wine.sh PREFIX run PROGRAM ... run a program in the prefix
set -eu
prefix=$1
action=$2
shift 2
export WINEPREFIX="$prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
if [ -x /usr/lib/wine/wine64 ]; then WINE=/usr/lib/wine/wine64; else WINE=wine64; fi
if [ -x /usr/lib/wine/wineserver64 ]; then WINESERVER=/usr/lib/wine/wineserver64; else WINESERVER=wineserver; fi
case "$action" in
  init)
    mkdir -p "$prefix"
    "$WINE" wineboot --init >/dev/null 2>&1 || true
    # wineboot returns before the prefix is written: wait for this prefix's server to finish.
    "$WINESERVER" -w >/dev/null 2>&1 || true
    test -f "$prefix/system.reg"
    ;;
  stop)
    "$WINESERVER" -k >/dev/null 2>&1 || true
    ;;
  run)
    exec "$WINE" "$@"
    ;;
  *)
    echo "usage: wine.sh PREFIX init|stop|run PROGRAM [ARGS...]" >&2
    exit 2
    ;;
esac
