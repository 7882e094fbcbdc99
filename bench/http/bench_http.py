#!/usr/bin/python3
"""HTTP bench under Wine, loopback only, one run of each server:

  new connections   wrk with "Connection: close" (a new connection per request, as suds and gSOAP
                    clients call by default), 1 and 16 clients: GET / and ReadDriverInfo on the
                    service's server beside GET / on a minimal accept-and-answer Winsock server;
  kept alive        wrk, 8 connections: bare responder, ReadDriverInfo, ReadC2V, and the bare
                    responder after reading the two key files that ReadC2V reads (the floor
                    under ReadC2V: what the platform charges for reading them); 64 connections:
                    p99 of the bare responder and of ReadDriverInfo, each after a 2 s warm-up run
                    with 64 connections whose figures are printed too but not held against the
                    target (the first 64 connections at once make the server start its
                    connection threads, a one-time cost of some 100-300 ms under Wine);
  slow clients      300 connections that trickle a header byte a second while a normal client
                    calls GET / on a new connection every 0.1 s: the share it gets answered;
  slow bodies       the same with 300 connections that send the whole head of a POST with
                    "Content-Length: 100000" and then trickle its body a byte a second;
  memory            the server's memory after 10^3 and after 10^5 SOAP requests;
  flood memory      1 and then 16 connections flood for 10 s each, coming back at once when
                    answered or closed, while another connection samples /memory every 0.5 s:
                    the peak growth of committed memory over the value just before, in total and
                    per connection (target: at most the header and body limits, 16 KiB + 1 MiB,
                    and 1 MiB beside). Two floods: blank lines (CR LF, 64 KiB a send) before any
                    request line, and a chunked POST whose chunks of one byte have their size
                    padded with 16000 spaces. A flood stops early should the server grow by
                    3 GiB.

usage: bench_http.py WINE_SH PREFIX SERVER_EXE MINIMAL_EXE KEY_FOLDER
KEY_FOLDER is the Windows path of the key folder that ReadC2V reads (key 2/1234567890).
"""
import http.client
import os
import re
import select
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

NS = "urn:Ixar_Interface-IZoruNetLicenseInfo"


def envelope(op, params=""):
    return ('<?xml version="1.0" encoding="utf-8"?>'
            '<soap-env:Envelope xmlns:soap-env="http://schemas.xmlsoap.org/soap/envelope/">'
            '<soap-env:Body><ns0:%s xmlns:ns0="%s">%s</ns0:%s></soap-env:Body></soap-env:Envelope>'
            % (op, NS, params, op))


DRIVER_INFO = envelope("ReadDriverInfo")
C2V = envelope("ReadC2V", "<KeyType>2</KeyType><KeyID>1234567890</KeyID>")

SOAP_LUA = r"""
wrk.method = "POST"
wrk.body = [[%s]]
wrk.headers["Content-Type"] = "text/xml; charset=utf-8"
wrk.headers["SOAPAction"] = "\"%s#%s\""
%s
function done(summary, latency, requests)
  io.write(string.format("non2xx=%%d\n", summary.errors.status))
end
"""

GET_LUA = r"""
%s
function done(summary, latency, requests)
  io.write(string.format("non2xx=%%d\n", summary.errors.status))
end
"""

CLOSE = 'wrk.headers["Connection"] = "close"'
DURATION = "5s"


def start_server(cmd):
    proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    port = []
    ready = threading.Event()

    def reader():
        for raw in proc.stdout:
            line = raw.decode("ascii", "replace").strip()
            if line.startswith("LISTENING "):
                port.append(int(line.split()[1]))
                ready.set()
                return
        ready.set()

    threading.Thread(target=reader, daemon=True).start()
    if not ready.wait(120) or not port:
        proc.kill()
        raise SystemExit("bench server did not start: %s" % cmd)
    return proc, port[0]


def stop_server(proc):
    proc.stdin.close()
    try:
        proc.wait(timeout=60)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def lua_file(text):
    f = tempfile.NamedTemporaryFile("w", suffix=".lua", delete=False)
    f.write(text)
    f.close()
    return f.name


def wrk(url, script_text, connections, threads, duration=DURATION):
    script = lua_file(script_text)
    try:
        out = subprocess.run(
            ["wrk", "-t", str(threads), "-c", str(connections), "-d", duration, "--latency", "--timeout", "10s",
             "-s", script, url], check=True, capture_output=True, text=True).stdout
    finally:
        os.unlink(script)
    rps = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    total = int(re.search(r"(\d+) requests in", out).group(1))

    def pct(n):
        m = re.search(r"^\s+%d%%\s+([\d.]+)(us|ms|s)\s*$" % n, out, re.M)
        return float(m.group(1)) * {"us": 0.001, "ms": 1.0, "s": 1000.0}[m.group(2)] if m else float("nan")

    errors = re.search(r"non2xx=(\d+)", out)
    socket_errors = re.search(r"Socket errors: (.*)", out)
    return {"rps": rps, "p50_ms": pct(50), "p99_ms": pct(99), "requests": total,
            "bad": int(errors.group(1)) if errors else 0,
            "socket_errors": socket_errors.group(1) if socket_errors else "none"}


def row(name, r):
    print("  %-34s %9.1f req/s  p50 %8.2f ms  p99 %8.2f ms  (%d requests, non-2xx %d, socket errors: %s)"
          % (name, r["rps"], r["p50_ms"], r["p99_ms"], r["requests"], r["bad"], r["socket_errors"]))


def memory(port):
    """The server's memory once the connections of the last phase have ended."""
    time.sleep(1.0)
    for _ in range(2):
        text = urllib.request.urlopen("http://127.0.0.1:%d/memory" % port, timeout=30).read().decode()
    return {k: int(v) for k, v in (p.split("=") for p in text.split())}


def soap_count(port, count, connections=4):
    """Sends `count` ReadDriverInfo requests over a few keep-alive connections; returns how many answered 200."""
    per_connection = [count // connections + (1 if i < count % connections else 0) for i in range(connections)]
    answered = [0] * connections
    headers = {"Content-Type": "text/xml; charset=utf-8", "SOAPAction": '"%s#ReadDriverInfo"' % NS}
    body = DRIVER_INFO.encode("utf-8")

    def worker(i):
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
        for _ in range(per_connection[i]):
            conn.request("POST", "/soap", body, headers)
            r = conn.getresponse()
            r.read()
            if r.status == 200:
                answered[i] += 1
        conn.close()

    threads = [threading.Thread(target=worker, args=(i,)) for i in range(connections)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return sum(answered)


SLOW_HEADER = b"GET / HTTP/1.1\r\nHost: h\r\nX-Slow: " + b"s" * 100000
SLOW_BODY_HEAD = b"POST /bare HTTP/1.1\r\nHost: h\r\nContent-Length: 100000\r\n\r\n"


def slow_clients(port, head=b"", trickle=SLOW_HEADER, tricklers=300, seconds=15.0, interval=1.0):
    """Tricklers send `head` at once and then `trickle` a byte every `interval` s (and come back
    when cut off or answered) while a normal client calls GET / on a new connection every 0.1 s;
    returns {"answered", "calls", "reconnects"}."""
    stream = head + trickle
    done = threading.Event()
    result = {"answered": 0, "calls": 0, "reconnects": 0}

    def connect():
        s = socket.socket()
        s.setblocking(False)
        try:
            s.connect(("127.0.0.1", port))
        except BlockingIOError:
            pass
        return s

    def attack():
        socks = [[connect(), 0] for _ in range(tricklers)]
        while not done.is_set():
            start = time.time()
            readable, _, _ = select.select([s for s, _ in socks], [], [], 0)
            for entry in socks:
                s, sent = entry
                dead = s in readable
                if not dead:
                    # The head (what is left of it) in one go, then a byte at a time.
                    end = len(head) if sent < len(head) else sent + 1
                    try:
                        entry[1] += s.send(stream[sent:end])
                    except BlockingIOError:
                        pass  # still connecting, or the head does not fit yet: next round
                    except OSError:
                        dead = True
                if dead:
                    s.close()
                    entry[0], entry[1] = connect(), 0
                    result["reconnects"] += 1
            done.wait(max(0.0, interval - (time.time() - start)))
        for s, _ in socks:
            s.close()

    t = threading.Thread(target=attack)
    t.start()
    time.sleep(2.0)  # every trickler has connected
    until = time.time() + seconds
    while time.time() < until:
        result["calls"] += 1
        try:
            c = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
            c.request("GET", "/")
            r = c.getresponse()
            r.read()
            c.close()
            if r.status == 200:
                result["answered"] += 1
        except OSError:
            pass
        time.sleep(0.1)
    done.set()
    t.join()
    # A moment for the server to see the tricklers go: their last connections, accepted while
    # the others still count against the connection cap, would displace the next row's
    # connections that wait for a request header.
    time.sleep(2.0)
    return result


def committed_key(m):
    """The key of committed private memory in a /memory answer: Wine leaves PrivateUsage at 0,
    PagefileUsage holds the same figure."""
    return "private" if m["private"] else "pagefile"


MIB = 1024 * 1024
FLOOD_SECONDS = 10.0
# A flood stops early once the server's committed memory has grown by this much, so that a
# server that keeps whatever it receives cannot take the machine's memory.
FLOOD_CAP = 3072 * MIB
# What the server may keep per flooding connection: the header limit and the body limit, and
# 1 MiB beside them.
FLOOD_TARGET = 16 * 1024 + MIB + MIB
FLOODS = (
    ("blank lines", b"", b"\r\n"),
    ("padded chunk sizes",
     b"POST /bare HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n",
     b"1" + b" " * 16000 + b"\r\na\r\n"),
)


def flood(port, head, unit, connections, seconds=FLOOD_SECONDS, sample_every=0.5):
    """`connections` connections each send `head` and then `unit` over and over (some 64 KiB a
    send), coming back at once when the server answers or closes, for `seconds` s, while another
    connection samples /memory every `sample_every` s. Returns the committed memory just before,
    the peak of the samples, the reconnects, the bytes sent and how long the flood ran."""
    payload = unit * max(1, 65536 // len(unit))  # whole units, so that a partial send keeps the pattern
    m = memory(port)
    key = committed_key(m)
    before = m[key]
    done = threading.Event()
    lock = threading.Lock()
    stats = {"peak": None, "samples": 0, "failed": 0, "reconnects": 0, "sent": 0, "capped": False}

    def flooder():
        view = memoryview(payload)
        sent = 0
        ends = 0
        while not done.is_set():
            try:
                s = socket.create_connection(("127.0.0.1", port), timeout=2.0)
            except OSError:
                done.wait(0.05)
                continue
            try:
                s.settimeout(0.5)
                s.sendall(head)
                off = 0
                while not done.is_set():
                    readable, _, _ = select.select([s], [], [], 0)
                    if readable:
                        break  # answered or closed
                    try:
                        n = s.send(view[off:])
                    except socket.timeout:
                        continue
                    off = (off + n) % len(payload)
                    sent += n
            except OSError:
                pass
            finally:
                s.close()
            if not done.is_set():
                ends += 1
        with lock:
            stats["sent"] += sent
            stats["reconnects"] += ends

    def sampler():
        conn = None
        while not done.wait(sample_every):
            try:
                if conn is None:
                    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
                conn.request("GET", "/memory")
                text = conn.getresponse().read().decode()
                value = {k: int(v) for k, v in (p.split("=") for p in text.split())}[key]
            except (OSError, http.client.HTTPException, ValueError):
                stats["failed"] += 1
                if conn is not None:
                    conn.close()
                    conn = None
                continue
            stats["samples"] += 1
            if stats["peak"] is None or value > stats["peak"]:
                stats["peak"] = value
            if value - before >= FLOOD_CAP:
                stats["capped"] = True
                done.set()
        if conn is not None:
            conn.close()

    threads = [threading.Thread(target=flooder) for _ in range(connections)]
    watcher = threading.Thread(target=sampler)
    start = time.time()
    for t in threads:
        t.start()
    watcher.start()
    done.wait(seconds)
    done.set()
    stats["seconds"] = time.time() - start
    for t in threads + [watcher]:
        t.join()
    stats["before"] = before
    return stats


def main():
    wine_sh, prefix, server_exe, minimal_exe, keys = sys.argv[1:6]
    run = [wine_sh, prefix, "run"]
    results = {}

    proc, port = start_server(run + [minimal_exe])
    try:
        base = "http://127.0.0.1:%d" % port
        for clients, threads in ((1, 1), (16, 4)):
            results["min", clients] = wrk(base + "/", GET_LUA % CLOSE, clients, threads)
    finally:
        stop_server(proc)

    proc, port = start_server(run + [server_exe, keys])
    base = "http://127.0.0.1:%d" % port
    try:
        for clients, threads in ((1, 1), (16, 4)):
            results["get", clients] = wrk(base + "/", GET_LUA % CLOSE, clients, threads)
            results["rdi-new", clients] = wrk(base + "/soap", SOAP_LUA % (DRIVER_INFO, NS, "ReadDriverInfo", CLOSE),
                                              clients, threads)
        results["bare", 8] = wrk(base + "/bare", GET_LUA % "", 8, 4)
        results["rdi", 8] = wrk(base + "/soap", SOAP_LUA % (DRIVER_INFO, NS, "ReadDriverInfo", ""), 8, 4)
        results["c2v", 8] = wrk(base + "/soap", SOAP_LUA % (C2V, NS, "ReadC2V", ""), 8, 4)
        results["keyfiles", 8] = wrk(base + "/keyfiles", GET_LUA % "", 8, 4)
        results["bare-warmup", 64] = wrk(base + "/bare", GET_LUA % "", 64, 4, "2s")
        results["bare", 64] = wrk(base + "/bare", GET_LUA % "", 64, 4)
        results["rdi-warmup", 64] = wrk(base + "/soap", SOAP_LUA % (DRIVER_INFO, NS, "ReadDriverInfo", ""), 64, 4, "2s")
        results["rdi", 64] = wrk(base + "/soap", SOAP_LUA % (DRIVER_INFO, NS, "ReadDriverInfo", ""), 64, 4)
        slow = slow_clients(port)
        slow_body = slow_clients(port, SLOW_BODY_HEAD, b"b" * 100000)
        first = soap_count(port, 1000)
        mem_1k = memory(port)
        rest = soap_count(port, 99000)
        mem_100k = memory(port)
        sent = first + rest
        # After the memory rows, which the floods' heap would disturb.
        floods = {(name, n): flood(port, head, unit, n) for name, head, unit in FLOODS for n in (1, 16)}
    finally:
        stop_server(proc)

    checks = []

    def ratio(name, a, b, target=None):
        r = a["rps"] / b["rps"] if b["rps"] else 0.0
        if target is None:
            print("  %-58s %.3f" % (name, r))
            return
        checks.append(r >= target)
        print("  %-58s %.3f (target >= %.1f)" % (name, r, target))

    print("New connection per request (wrk, Connection: close):")
    for clients in (1, 16):
        row("minimal Winsock server GET /, %2d" % clients, results["min", clients])
        row("service GET /, %2d clients" % clients, results["get", clients])
        row("service ReadDriverInfo, %2d clients" % clients, results["rdi-new", clients])
    for clients in (1, 16):
        ratio("GET / / minimal, %d clients" % clients, results["get", clients], results["min", clients], 0.5)
        ratio("ReadDriverInfo / minimal, %d clients" % clients, results["rdi-new", clients], results["min", clients], 0.5)
    more = results["get", 16]["rps"] > results["get", 1]["rps"] and results["rdi-new", 16]["rps"] > results["rdi-new", 1]["rps"]
    checks.append(more)
    print("  16 clients get more than 1: %s" % ("yes" if more else "NO"))
    print("Kept alive (wrk):")
    row("bare responder, 8 connections", results["bare", 8])
    row("ReadDriverInfo, 8 connections", results["rdi", 8])
    row("ReadC2V, 8 connections", results["c2v", 8])
    row("bare + the key's 2 files, 8 conn.", results["keyfiles", 8])
    row("bare, 64 conn., warm-up (2 s)", results["bare-warmup", 64])
    row("bare responder, 64 connections", results["bare", 64])
    row("RDI, 64 conn., warm-up (2 s)", results["rdi-warmup", 64])
    row("ReadDriverInfo, 64 connections", results["rdi", 64])
    ratio("ReadDriverInfo / bare, 8 connections", results["rdi", 8], results["bare", 8], 0.6)
    ratio("ReadC2V / ReadDriverInfo, 8 connections", results["c2v", 8], results["rdi", 8], 0.5)
    print("  for comparison, without a target:")
    ratio("  bare + the key's 2 files / bare, 8 connections", results["keyfiles", 8], results["bare", 8])
    ratio("  ReadC2V / (bare + the key's 2 files), 8 connections", results["c2v", 8], results["keyfiles", 8])
    for name in ("bare", "rdi"):
        p99 = results[name, 64]["p99_ms"]
        checks.append(p99 <= 50.0)
        print("  p99 at 64 connections, %-14s %8.2f ms (target <= 50 ms)" % (name + ":", p99))
    share = slow["answered"] / slow["calls"] if slow["calls"] else 0.0
    checks.append(share >= 0.95)
    print("Slow clients: 300 trickling connections (%d reconnects); a normal client got %d of %d answered: %.1f %% "
          "(target >= 95 %%)" % (slow["reconnects"], slow["answered"], slow["calls"], share * 100))
    share = slow_body["answered"] / slow_body["calls"] if slow_body["calls"] else 0.0
    checks.append(share >= 0.95)
    print("Slow bodies: 300 connections trickling a 100000-byte POST body (%d reconnects); a normal client got %d of "
          "%d answered: %.1f %% (target >= 95 %%)" % (slow_body["reconnects"], slow_body["answered"],
                                                       slow_body["calls"], share * 100))
    key = committed_key(mem_1k)
    growth = (mem_100k[key] - mem_1k[key]) / mem_1k[key]
    growth_ws = (mem_100k["workingset"] - mem_1k["workingset"]) / mem_1k["workingset"]
    print("Memory after %d requests: committed %d, working set %d" % (first, mem_1k[key], mem_1k["workingset"]))
    print("Memory after %d requests: committed %d, working set %d" % (sent, mem_100k[key], mem_100k["workingset"]))
    print("Memory growth: committed %+.1f %% (target <= 10 %%), working set %+.1f %%" % (growth * 100, growth_ws * 100))
    checks.append(growth <= 0.10 and sent == 100000)
    print("Flood memory: peak committed growth over the value just before, %d s of flooding (target per connection "
          "<= %.2f MiB: 16 KiB + 1 MiB, and 1 MiB beside):" % (FLOOD_SECONDS, FLOOD_TARGET / MIB))
    for name, _, _ in FLOODS:
        for n in (1, 16):
            f = floods[name, n]
            if f["peak"] is None:
                checks.append(False)
                print("  %-18s %2d conn.: no memory sample answered (%d failed)" % (name, n, f["failed"]))
                continue
            grown = f["peak"] - f["before"]
            met = grown / n <= FLOOD_TARGET
            checks.append(met)
            print("  %-18s %2d conn.: %+9.1f MiB, %+9.1f MiB per connection, %5d reconnects, sent %7.0f MiB "
                  "in %.1f s%s (%d samples, %d failed): %s"
                  % (name, n, grown / MIB, grown / n / MIB, f["reconnects"], f["sent"] / MIB, f["seconds"],
                     ", stopped at the %d MiB cap" % (FLOOD_CAP // MIB) if f["capped"] else "",
                     f["samples"], f["failed"], "met" if met else "NOT met"))
    print("targets:", "met" if all(checks) else "NOT met")
    return 0


if __name__ == "__main__":
    sys.exit(main())
