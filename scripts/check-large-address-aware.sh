#!/bin/sh
# Fails unless a 32-bit Windows executable is marked large-address-aware, so that it may use
# addresses above 2 GiB (up to 4 GiB as a 32-bit process on 64-bit Windows).
#   check-large-address-aware.sh OBJDUMP EXECUTABLE
set -eu
objdump=$1
exe=$2
headers=$("$objdump" -p "$exe")
printf '%s\n' "$headers" | sed -n '/^Characteristics/,/^$/p'
if printf '%s\n' "$headers" | grep -q '^[[:space:]]*large address aware[[:space:]]*$'; then
  echo "ok: large address aware"
else
  echo "FAIL: $exe is not marked large address aware"
  exit 1
fi
