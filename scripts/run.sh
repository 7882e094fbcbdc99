#!/bin/sh
# Installs what is missing, builds the Windows executable and runs the service under Wine.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" win64
exe="$root/build/win64/service/ZoruLicNetService.exe"
if [ ! -f "$exe" ]; then
  echo "The service executable is not part of this build yet. Built so far:"
  ls "$root/build/win64"/*/lib*.a 2>/dev/null | sed 's|.*/lib\(.*\)\.a|  \1|'
  exit 1
fi
