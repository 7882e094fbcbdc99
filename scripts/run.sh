#!/bin/sh
# Installs what is missing, builds the Windows executable and runs the service under Wine:
# installs it with ZORU_INSTALL in a Wine prefix of its own (build/run/wineprefix) with the
# example keys, shows its state and one SOAP answer, and serves until Ctrl-C, which stops the
# service and that prefix's Wine server.
#   scripts/run.sh [PORT]     PORT in 49152..65535, default 51727
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
port=${1:-51727}
case "$port" in
  *[!0-9]* | "") echo "usage: scripts/run.sh [PORT]   (PORT in 49152..65535)" >&2; exit 2 ;;
esac
if [ "$port" -lt 49152 ] || [ "$port" -gt 65535 ]; then
  echo "The port must lie in 49152..65535." >&2
  exit 2
fi

"$root/scripts/install-deps.sh"
# Only the executable of the win64 configuration (the tests are built by scripts/build.sh).
echo "== build win64: ZoruLicNetService.exe"
cmake -S "$root" -B "$root/build/win64" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw64.cmake" >/dev/null
cmake --build "$root/build/win64" --target ZoruLicNetService -j "$(nproc 2>/dev/null || echo 2)"
exe="$root/build/win64/service/ZoruLicNetService.exe"
if [ ! -f "$exe" ]; then
  echo "The service executable was not built: $exe" >&2
  exit 1
fi

wine_sh="$root/cmake/wine.sh"
prefix="$root/build/run/wineprefix"
keep="$root/build/run/keep.fifo"
mkdir -p "$root/build/run"
if [ ! -f "$prefix/system.reg" ]; then
  echo "== Wine prefix $prefix"
  "$wine_sh" "$prefix" init
fi

# Wine ends its service processes once no other program of the prefix runs: a command
# interpreter waiting on a pipe keeps the prefix alive until the pipe is closed.
rm -f "$keep"
mkfifo "$keep"
"$wine_sh" "$prefix" run cmd.exe <"$keep" >/dev/null 2>&1 &
exec 3>"$keep"

stopped=0
stop() {
  [ "$stopped" -eq 1 ] && return
  stopped=1
  echo
  echo "== Stopping the service"
  "$wine_sh" "$prefix" run cmd.exe /c "net stop ZoruLicNetService" 2>/dev/null || true
  exec 3>&-
  rm -f "$keep"
  "$wine_sh" "$prefix" stop
}
trap 'stop; exit 0' INT TERM
trap stop EXIT

# The example keys in the common application-data folder, the program in a staging folder.
keys="$prefix/drive_c/ProgramData/Zoru/ZoruLicNetService/Keys"
mkdir -p "$keys" "$prefix/drive_c/stage"
cp "$root/service/keys/"* "$keys/"
cp "$exe" "$prefix/drive_c/stage/ZoruLicNetService.exe"

echo "== ZORU_INSTALL on port $port"
set +e
"$wine_sh" "$prefix" run 'C:\stage\ZoruLicNetService.exe' /ZORU_INSTALL "/PORT=$port"
rc=$?
set -e
log=$(find "$prefix/drive_c/users" -path '*Zoru/ZoruLicCustomer/ZoruLicNetService.log' 2>/dev/null | head -n 1)
echo "Installer exit code: $rc (log: $log)"
if [ -n "$log" ]; then
  echo "-- last run of the log:"
  tr -d '\r' <"$log" | awk '/^ZoruLicNetService\.exe /{block=""} {block=block $0 "\n"} END{printf "%s", block}'
fi
if [ "$rc" -ne 0 ]; then
  echo "The installation failed." >&2
  exit 1
fi

echo "== Service state"
"$wine_sh" "$prefix" run 'C:\windows\system32\sc.exe' query ZoruLicNetService | tr -d '\r' | grep -E 'STATE|SERVICE_NAME'

echo "== SOAP call ReadDriverInfo on http://127.0.0.1:$port/soap/IZoruNetLicenseInfo"
curl -s -H 'Content-Type: text/xml; charset=utf-8' \
  -H 'SOAPAction: "urn:Ixar_Interface-IZoruNetLicenseInfo#ReadDriverInfo"' \
  --data '<?xml version="1.0" encoding="utf-8"?><soap:Envelope xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/"><soap:Body><ns:ReadDriverInfo xmlns:ns="urn:Ixar_Interface-IZoruNetLicenseInfo"/></soap:Body></soap:Envelope>' \
  "http://127.0.0.1:$port/soap/IZoruNetLicenseInfo"
echo
echo
echo "Serving on http://127.0.0.1:$port/ (WSDL: /wsdl/IZoruNetLicenseInfo). Ctrl-C stops the service."
while :; do sleep 1; done
