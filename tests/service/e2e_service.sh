#!/bin/sh
# End-to-end run of the installed service under Wine, in a Wine prefix of its own:
# ZORU_INSTALL on port 61727, SOAP calls over HTTP, install over the installed copy, uninstall
# twice, a start while another program holds the port, the framework's own switches, and two
# installs started at once.
# Stop, reinstall and uninstall are each made while a client that does not read (HOLD) keeps a
# large ReadC2V answer unsent on an open connection: none of them may wait for that client.
# Every run starts from a downloads folder as its current directory, and a program named cmd.exe
# and one named net.exe (PLANTED, which leaves a marker file "<its path>.ran" when it runs) lie
# beside the installer and in that folder: none of them may run, and everything must still work.
#   e2e_service.sh EXE WINE_SH PREFIX KEYS_DIR CLIENT_PY PLANTED VLIB
set -u
exe=$1
wine_sh=$2
prefix=$3
keys=$4
client=$5
planted=$6
vlib=$7
port=61727
busy_port=61728
failures=0
holder_pid=""
hold_pid=""

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
ok() { echo "ok: $*"; }

cleanup() {
  if [ -n "$holder_pid" ]; then kill "$holder_pid" 2>/dev/null; fi
  if [ -n "$hold_pid" ]; then kill "$hold_pid" 2>/dev/null; fi
  exec 3>&- 2>/dev/null
  rm -f "$prefix.keep"
  "$wine_sh" "$prefix" stop
}
trap cleanup EXIT

downloads="$prefix/drive_c/downloads"
# Every program starts with the downloads folder (C:\downloads) as its current directory.
run() { (cd "$downloads" && "$wine_sh" "$prefix" run "$@"); }

rm -rf "$prefix"
"$wine_sh" "$prefix" init || { echo "FAIL: Wine prefix"; exit 1; }

# Wine ends its service processes once no other program of the prefix runs: a command
# interpreter that waits on a pipe keeps the prefix alive until the pipe is closed.
rm -f "$prefix.keep"
mkfifo "$prefix.keep"
"$wine_sh" "$prefix" run 'C:\windows\system32\cmd.exe' <"$prefix.keep" >/dev/null 2>&1 &
exec 3>"$prefix.keep"

# The example keys in the common application-data folder; the program in a staging folder.
mkdir -p "$prefix/drive_c/ProgramData/Zoru/ZoruLicNetService/Keys" "$prefix/drive_c/stage" "$downloads"
cp "$keys"/* "$prefix/drive_c/ProgramData/Zoru/ZoruLicNetService/Keys/"
# And a key whose status document is 900,000 bytes (some 0.97 MB of answer once escaped), far
# more than the service's send buffer and a client's receive buffer hold together: a client that
# does not read keeps most of its answer unsent.
large_kind=2
large_id=909090
/usr/bin/python3 - "$prefix/drive_c/ProgramData/Zoru/ZoruLicNetService/Keys/${large_kind}_${large_id}" <<'PY'
import sys
size = 900 * 1000
head = ('<?xml version="1.0" encoding="utf-8"?>\n<keystatus>\n  <key id="909090" kind="2" location="local">\n'
        '    <memory size="4096">\n')
tail = '    </memory>\n  </key>\n</keystatus>\n'
line = "0123456789abcdef" * 4 + "\n"
body = (line * (size // len(line) + 1))[:size - len(head) - len(tail) - 1] + "\n"
open(sys.argv[1] + ".c2v", "w").write(head + body + tail)
open(sys.argv[1] + ".ini", "w").write(
    "; Network key of kind 2 with a status document of 900,000 bytes.\n[Key]\nKeyType=2\nLocation=local\n"
    "VersionMajor=7\nVersionMinor=12\nHWVersionMajor=3\nHWVersionMinor=1\nNetType=5\nUserNumber=4711\n"
    "KeyNumber=817\nProductionDate=2024-03-01 10:00:00\nNetHostName=licence-host\nNetAddress=192.168.10.20\n"
    "UserName=Zoru Studio\n")
PY
cp "$exe" "$prefix/drive_c/stage/ZoruLicNetService.exe"
stage='C:\stage\ZoruLicNetService.exe'

# The planted programs, beside the installer and in the current directory.
for dir in "$prefix/drive_c/stage" "$downloads"; do
  cp "$planted" "$dir/cmd.exe"
  cp "$planted" "$dir/net.exe"
done
no_planted_run() {
  ran=$(find "$prefix/drive_c" -name '*.ran' 2>/dev/null)
  if [ -z "$ran" ]; then ok "$1: no planted program ran"; else fail "$1: planted programs ran: $ran"; rm -f $ran; fi
}
copy="$prefix/drive_c/Program Files/Zoru/Common/ZoruLicNetService.exe"

find_log() { find "$prefix/drive_c/users" -path '*Zoru/ZoruLicCustomer/ZoruLicNetService.log' 2>/dev/null | head -n 1; }

# Checks that the lines of the last run (after the last line that starts with INSTALL or
# UNINSTALL, counting the version line before it) match the given patterns in order.
check_last_run() { check_run 1 "$@"; }
# The same for the run BACK runs from the end (1: the last), up to the version line of the next.
#   check_run BACK WHAT PATTERN...
check_run() {
  back=$1
  what=$2
  shift 2
  log=$(find_log)
  [ -n "$log" ] || { fail "$what: no log"; return; }
  tr -d '\r' <"$log" >"$prefix/log.txt"
  starts=$(grep -n -E '^(INSTALL|UNINSTALL) ' "$prefix/log.txt" | cut -d: -f1 | tail -n "$back")
  start=$(printf '%s\n' "$starts" | head -n 1)
  next=$(printf '%s\n' "$starts" | sed -n 2p)
  if [ -n "$next" ]; then
    sed -n "$((start - 1)),$((next - 2))p" "$prefix/log.txt" >"$prefix/run.txt"
  else
    tail -n +"$((start - 1))" "$prefix/log.txt" >"$prefix/run.txt"
  fi
  n=1
  for pattern in "$@"; do
    line=$(sed -n "${n}p" "$prefix/run.txt")
    if ! printf '%s\n' "$line" | grep -q -E "^${pattern}\$"; then
      fail "$what: line $n is '$line', expected /$pattern/"
      echo "---- run:"; cat "$prefix/run.txt"; echo "----"
      return
    fi
    n=$((n + 1))
  done
  [ "$(sed -n "${n}p" "$prefix/run.txt")" = "" ] && [ "$(wc -l <"$prefix/run.txt")" -eq $((n - 1)) ] ||
    { fail "$what: more lines than expected"; cat "$prefix/run.txt"; return; }
  ok "$what: log lines"
}

service_state() {
  run 'C:\windows\system32\sc.exe' query ZoruLicNetService 2>/dev/null | tr -d '\r' |
    sed -n 's/^ *STATE *: *\([0-9]*\).*/\1/p'
}

now_ms() { echo $(($(date +%s%N) / 1000000)); }

# Starts a client that asks ReadC2V of the large key on a connection of its own and never reads,
# and waits until its answer has begun to arrive (more than 16 KiB wait unread in its socket).
# hold_begun is then the time at which it began, in milliseconds. The wait only guards against a
# hang.
start_hold() {
  rm -f "$prefix.begun"
  /usr/bin/python3 "$client" "http://127.0.0.1:$port" hold $large_kind $large_id "$prefix.begun" &
  hold_pid=$!
  i=0
  while [ ! -s "$prefix.begun" ] && [ $i -lt 1200 ] && kill -0 "$hold_pid" 2>/dev/null; do
    sleep 0.1
    i=$((i + 1))
  done
  if [ -s "$prefix.begun" ]; then
    hold_begun=$(cat "$prefix.begun")
    ok "$1: a client that does not read holds its ReadC2V answer"
    return 0
  fi
  fail "$1: the answer to the client that does not read never began"
  stop_hold
  return 1
}
stop_hold() {
  if [ -n "$hold_pid" ]; then kill "$hold_pid" 2>/dev/null; wait "$hold_pid" 2>/dev/null; fi
  hold_pid=""
}

# Waits (a guard against a hang only) until the service's state is $1.
wait_state() {
  i=0
  while [ "$(service_state)" != "$1" ] && [ $i -lt 600 ]; do
    sleep 0.2
    i=$((i + 1))
  done
  [ "$(service_state)" = "$1" ]
}

date_re='[0-9]{4}/[0-9]{2}/[0-9]{2}( [0-9]{2}:[0-9]{2}:[0-9]{2})?'
version_line='ZoruLicNetService\.exe [0-9]+\.[0-9]+\.[0-9]+\.[0-9]+'
target_line='Target filename: C:\\Program Files\\Zoru\\Common\\ZoruLicNetService\.exe'

# 1. Install on port 61727.
run "$stage" /ZORU_INSTALL /PORT=$port
rc=$?
[ "$rc" -eq 0 ] && ok "install exit code 0" || fail "install exit code $rc"
check_last_run "install" "$version_line" "INSTALL $date_re" "Port: $port" "$target_line" \
  "Install exit code :0" "Service status after :4" "Result :0" ""
[ -f "$copy" ] && ok "installed copy" || fail "no installed copy"
state=$(service_state)
[ "$state" = "4" ] && ok "service running" || fail "service state '$state'"
no_planted_run "install"

# 2. HTTP on 61727: the service page and both operations through zeep. The key vendor's 32-bit
# software: its value written in the 32-bit registry view, its library under the 32-bit common
# program files folder; the 64-bit service reports both.
run 'C:\windows\system32\reg.exe' add 'HKLM\SOFTWARE\Tervan Key Systems\TKEY\Driver\Installer' /v DrvPkgVersion \
  /t REG_SZ /d 8.31 /reg:32 /f >/dev/null 2>&1 || fail "reg add /reg:32"
vendor_dir="$prefix/drive_c/Program Files (x86)/Common Files/Tervan Shared/TKEY"
mkdir -p "$vendor_dir"
cp "$vlib" "$vendor_dir/tkeyvlib_93071.dll"
if curl -s -f -o /dev/null "http://127.0.0.1:$port/"; then ok "HTTP page"; else fail "HTTP page"; fi
out=$(/usr/bin/python3 "$client" "http://127.0.0.1:$port" driverinfo 2>&1)
if [ $? -eq 0 ] && printf '%s' "$out" | grep -q '<netservice version="[0-9.]*"' &&
  printf '%s' "$out" | grep -q '<tkeyds version="8.31"' && printf '%s' "$out" | grep -q '<vlib version="7.100"'; then
  ok "ReadDriverInfo, with the vendor's 32-bit places"
else
  fail "ReadDriverInfo: $out"
fi
out=$(/usr/bin/python3 "$client" "http://127.0.0.1:$port" c2v 2 1234567890 2>&1)
if [ $? -eq 0 ] && printf '%s' "$out" | grep -q '<zoru nettype='; then ok "ReadC2V"; else fail "ReadC2V: $out"; fi

# When ZORU_E2E_CLIENTS names it, the script that calls this service through the SOAP client
# stacks of other languages, with more keys in its key store.
if [ -n "${ZORU_E2E_CLIENTS:-}" ]; then
  /usr/bin/python3 "$ZORU_E2E_CLIENTS" "http://127.0.0.1:$port" \
    "$prefix/drive_c/ProgramData/Zoru/ZoruLicNetService/Keys" "$prefix.clients" &&
    ok "client stacks of other languages" || fail "client stacks of other languages"
fi

# 2a. Stop while a client leaves its large answer unread. The answer has a short grace and then
# its connection closes: the stop must not wait for the answer's own deadline (30 s after its
# sending began). Meanwhile the service reports its progress: its checkpoint grows while it stops.
if start_hold "stop"; then
  t0=$(now_ms)
  run 'C:\windows\system32\sc.exe' stop ZoruLicNetService >/dev/null 2>&1
  first_pending="" last_pending="" first_check="" last_check=""
  i=0
  while [ $i -lt 900 ]; do
    q=$(run 'C:\windows\system32\sc.exe' query ZoruLicNetService 2>/dev/null | tr -d '\r')
    st=$(printf '%s\n' "$q" | sed -n 's/^ *STATE *: *\([0-9]*\).*/\1/p')
    [ "$st" = "1" ] && break
    if [ "$st" = "3" ]; then
      chk=$(printf '%s\n' "$q" | sed -n 's/^ *CHECKPOINT *: *\(0x\)\{0,1\}\([0-9a-fA-F]*\).*/\2/p')
      [ -n "$first_pending" ] || { first_pending=$(now_ms); first_check=$chk; }
      last_pending=$(now_ms)
      last_check=$chk
    fi
    i=$((i + 1))
  done
  t1=$(now_ms)
  echo "stop beside a client that does not read: stopped $((t1 - t0)) ms after sc stop," \
    "$((t1 - hold_begun)) ms after its answer began; checkpoints seen while stopping: ${first_check:-none}" \
    "to ${last_check:-none} over $(( ${last_pending:-0} - ${first_pending:-0} )) ms"
  if [ "$st" != "1" ]; then
    fail "stop beside a client that does not read: not stopped"
  elif [ $((t1 - hold_begun)) -ge 30000 ]; then
    fail "stop beside a client that does not read: waited for the answer's deadline"
  else
    ok "stop beside a client that does not read"
  fi
  if [ -n "$first_pending" ] && [ $((last_pending - first_pending)) -ge 3000 ]; then
    [ "$((0x$last_check))" -gt "$((0x$first_check))" ] && ok "stop pending: the checkpoint grows" ||
      fail "stop pending for $((last_pending - first_pending)) ms with checkpoint $first_check to $last_check"
  fi
  stop_hold
fi
run 'C:\windows\system32\net.exe' start ZoruLicNetService >/dev/null 2>&1
wait_state 4 && ok "started again" || fail "service state after a new start '$(service_state)'"

# 3. Install again over the installed copy while a client leaves its large answer unread; with
# both switches, in any letter case, install wins. The new copy runs and answers.
start_hold "reinstall"
t0=$(now_ms)
run "$stage" -zoru_uninstall /Zoru_Install /PORT=$port
rc=$?
echo "reinstall beside a client that does not read: exit code $rc after $(($(now_ms) - t0)) ms"
stop_hold
[ "$rc" -eq 0 ] && ok "reinstall exit code 0" || fail "reinstall exit code $rc"
check_last_run "reinstall" "$version_line" "INSTALL $date_re" "Port: $port" "$target_line" "File found." \
  "Service status before :4" "Uninstall exit code :[0-9]+" "Install exit code :0" "Service status after :4" \
  "Result :0" ""
state=$(service_state)
[ "$state" = "4" ] && ok "service running after reinstall" || fail "service state after reinstall '$state'"
out=$(/usr/bin/python3 "$client" "http://127.0.0.1:$port" c2v 2 1234567890 2>&1)
if [ $? -eq 0 ] && printf '%s' "$out" | grep -q '<zoru nettype='; then ok "ReadC2V after reinstall"; else
  fail "ReadC2V after reinstall: $(printf '%s\n' "$out" | tail -n 1)"; fi
no_planted_run "reinstall"

# 4. Uninstall while a client leaves its large answer unread: the copy is deleted; the log holds
# every run.
start_hold "uninstall"
t0=$(now_ms)
run "$stage" /ZORU_UNINSTALL
rc=$?
echo "uninstall beside a client that does not read: exit code $rc after $(($(now_ms) - t0)) ms"
stop_hold
[ "$rc" -eq 0 ] && ok "uninstall exit code 0" || fail "uninstall exit code $rc"
check_last_run "uninstall" "$version_line" "UNINSTALL $date_re" "$target_line" "File found." \
  "Service status before :4" "Uninstall exit code :[0-9]+" "Result :0" ""
[ ! -f "$copy" ] && ok "copy deleted" || fail "copy still there"
runs=$(grep -c -E '^Result :' "$prefix/log.txt")
stored=$(run 'C:\windows\system32\reg.exe' query 'HKLM\SOFTWARE\Zoru\ZoruLicNetService' /v PortNo 2>/dev/null | tr -d '\r' | awk '/PortNo/{print $3}')
[ "$stored" = "$(printf '0x%x' "$port")" ] && ok "uninstall leaves PortNo" || fail "PortNo after uninstall '$stored'"
[ "$runs" -eq 3 ] && ok "log holds the three runs" || fail "log holds $runs runs"
no_planted_run "uninstall"

# 5. Uninstall again: nothing installed.
run "$stage" /ZORU_UNINSTALL
rc=$?
[ "$rc" -eq 1 ] && ok "second uninstall exit code 1" || fail "second uninstall exit code $rc"
check_last_run "second uninstall" "$version_line" "UNINSTALL $date_re" "$target_line" "Result :1" ""

# 6. Uninstall from the installed copy itself: its service is unregistered, but the running
# file cannot be deleted; the next uninstall deletes the unregistered copy directly.
run "$stage" /ZORU_INSTALL /PORT=$port >/dev/null
run 'C:\Program Files\Zoru\Common\ZoruLicNetService.exe' /ZORU_UNINSTALL
rc=$?
[ "$rc" -eq 3 ] && ok "uninstall from the copy: exit code 3" || fail "uninstall from the copy: exit code $rc"
check_last_run "uninstall from the copy" "$version_line" "UNINSTALL $date_re" "$target_line" "File found." \
  "Service status before :4" "Uninstall exit code :0" "Could not delete file." "Result :3" ""
run "$stage" /ZORU_UNINSTALL
rc=$?
[ "$rc" -eq 0 ] && ok "uninstall of an unregistered copy: exit code 0" || fail "unregistered copy: exit code $rc"
check_last_run "unregistered copy" "$version_line" "UNINSTALL $date_re" "$target_line" "File found." \
  "Service status before :65535" "Result :0" ""

# 7. Another program holds the port: the service cannot start and ends up stopped.
/usr/bin/python3 -c "
import socket, time
s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
s.bind(('0.0.0.0', $busy_port))
s.listen(1)
time.sleep(300)
" &
holder_pid=$!
sleep 1
run "$stage" /ZORU_INSTALL /PORT=$busy_port
rc=$?
[ "$rc" -eq 5 ] && ok "install on a busy port: exit code 5" || fail "install on a busy port: exit code $rc"
check_last_run "busy port" "$version_line" "INSTALL $date_re" "Port: $busy_port" "$target_line" \
  "Install exit code :0" "Service status after :1" "Result :5" ""
state=$(service_state)
[ "$state" = "1" ] && ok "service stopped" || fail "service state with the port taken '$state'"
kill "$holder_pid" 2>/dev/null
holder_pid=""
run "$stage" /ZORU_UNINSTALL >/dev/null 2>&1

# 8. Started by hand without switches: the program cannot reach the service control manager
# and ends.
run "$stage"
rc=$?
[ "$rc" -ne 0 ] && ok "started by hand: ends with $rc" || fail "started by hand: exit code 0"

# 9. The framework's own switches without "/SILENT" report on the console.
# Installing starts the service with the system's net, uninstalling stops it.
out=$(run "$stage" /INSTALL 2>&1 | tr -d '\r')
printf '%s\n' "$out" | grep -q '^Service installed successfully$' && ok "/INSTALL message" || fail "/INSTALL said: $out"
state=$(service_state)
[ "$state" = "4" ] && ok "/INSTALL started the service" || fail "service state after /INSTALL '$state'"
out=$(run "$stage" /UNINSTALL 2>&1 | tr -d '\r')
printf '%s\n' "$out" | grep -q '^Service uninstalled successfully$' && ok "/UNINSTALL message" ||
  fail "/UNINSTALL said: $out"
no_planted_run "/INSTALL and /UNINSTALL"
out=$(run "$stage" /UNINSTALL 2>&1 | tr -d '\r')
printf '%s\n' "$out" | grep -q '^Service "ZoruLicNetService" failed to uninstall with error: ' &&
  ok "second /UNINSTALL message" || fail "second /UNINSTALL said: $out"

# 10. Two installs at once from a clean state: no copy, no service. They do not overlap: one
# installs, the other waits for it and then installs over its copy; both end with 0, and the log
# keeps both runs. The service then stops and starts again from its copy, and an uninstall
# removes it with exit code 0.
[ ! -f "$copy" ] && [ -z "$(service_state)" ] && ok "two installs at once: a clean state" ||
  fail "two installs at once: the copy or the service is left from before"
log=$(find_log)
runs_before=$(tr -d '\r' <"$log" | grep -c -E '^Result :')
rm -f "$prefix.together1" "$prefix.together2"
t0=$(now_ms)
(run "$stage" /ZORU_INSTALL /PORT=$port; echo "$? $(now_ms)" >"$prefix.together1") &
together1=$!
(run "$stage" /ZORU_INSTALL /PORT=$port; echo "$? $(now_ms)" >"$prefix.together2") &
together2=$!
wait "$together1" "$together2"
rc1=none end1=0 rc2=none end2=0
read -r rc1 end1 <"$prefix.together1"
read -r rc2 end2 <"$prefix.together2"
echo "two installs at once: exit codes $rc1 and $rc2, ended $((end1 - t0)) ms and $((end2 - t0)) ms after both began"
[ "$rc1" -eq 0 ] && [ "$rc2" -eq 0 ] && ok "two installs at once: exit codes 0 and 0" ||
  fail "two installs at once: exit codes $rc1 and $rc2"
runs_after=$(tr -d '\r' <"$log" | grep -c -E '^Result :')
[ $((runs_after - runs_before)) -eq 2 ] && ok "two installs at once: the log keeps both runs" ||
  fail "two installs at once: the log gained $((runs_after - runs_before)) runs"
check_run 2 "the first of two installs at once" "$version_line" "INSTALL $date_re" "Port: $port" "$target_line" \
  "Install exit code :0" "Service status after :4" "Result :0" ""
check_run 1 "the second of two installs at once" "$version_line" "INSTALL $date_re" "Port: $port" "$target_line" \
  "File found." "Service status before :4" "Uninstall exit code :[0-9]+" "Install exit code :0" \
  "Service status after :4" "Result :0" ""
state=$(service_state)
[ "$state" = "4" ] && ok "two installs at once: service running" || fail "two installs at once: service state '$state'"
t0=$(now_ms)
run 'C:\windows\system32\sc.exe' stop ZoruLicNetService >/dev/null 2>&1
wait_state 1 && ok "two installs at once: stopped" || fail "two installs at once: state after sc stop '$(service_state)'"
t1=$(now_ms)
[ -f "$copy" ] && ok "two installs at once: the copy is there after the stop" ||
  fail "two installs at once: the copy is gone after the stop"
run 'C:\windows\system32\sc.exe' start ZoruLicNetService >/dev/null 2>&1
wait_state 4 && ok "two installs at once: started again" ||
  fail "two installs at once: state after sc start '$(service_state)'"
t2=$(now_ms)
echo "two installs at once: stopped $((t1 - t0)) ms after sc stop, running again $((t2 - t1)) ms after sc start"
out=$(/usr/bin/python3 "$client" "http://127.0.0.1:$port" c2v 2 1234567890 2>&1)
if [ $? -eq 0 ] && printf '%s' "$out" | grep -q '<zoru nettype='; then ok "two installs at once: ReadC2V"; else
  fail "two installs at once: ReadC2V: $(printf '%s\n' "$out" | tail -n 1)"; fi
t0=$(now_ms)
run "$stage" /ZORU_UNINSTALL
rc=$?
echo "uninstall after two installs at once: exit code $rc after $(($(now_ms) - t0)) ms"
[ "$rc" -eq 0 ] && ok "uninstall after two installs at once: exit code 0" ||
  fail "uninstall after two installs at once: exit code $rc"
check_last_run "uninstall after two installs at once" "$version_line" "UNINSTALL $date_re" "$target_line" \
  "File found." "Service status before :4" "Uninstall exit code :[0-9]+" "Result :0" ""
[ ! -f "$copy" ] && [ -z "$(service_state)" ] && ok "uninstall after two installs at once: copy and service gone" ||
  fail "uninstall after two installs at once: copy or service left ('$(service_state)')"

# The planted programs do leave their marker when they are run: the checks above can see a run.
run 'C:\downloads\cmd.exe' /c "net start ZoruLicNetService" >/dev/null 2>&1
[ -f "$downloads/cmd.exe.ran" ] && ok "a planted program that runs leaves its marker" ||
  fail "the planted program left no marker when run directly"
rm -f "$downloads/cmd.exe.ran"

echo "failures: $failures"
[ "$failures" -eq 0 ]
