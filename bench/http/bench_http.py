#!/usr/bin/python3
"""HTTP bench under Wine, loopback only, one run of each server:

  new connections   wrk with "Connection: close" (a new connection per request, as suds and gSOAP
                    clients call by default), 1 and 16 clients: GET / and ReadDriverInfo on the
                    service's server beside GET / on a minimal accept-and-answer Winsock server
                    (targets: each at least 0.5 x the minimal server, and 16 clients get more
                    than 1);
  kept alive        wrk, 8 connections: bare responder, ReadDriverInfo, ReadC2V, and the bare
                    responder after reading the two key files that ReadC2V reads (the floor
                    under ReadC2V: what the platform charges for reading them); targets:
                    ReadDriverInfo at least 0.6 x the bare responder, ReadC2V at least 0.9 x its
                    floor. 64 connections: p99 of the bare responder and of ReadDriverInfo, after
                    a 2 s warm-up run of each with 64 connections whose figures are printed too
                    but not held against the target (the first 64 connections at once make the
                    server start its connection threads, a one-time cost of some 100-300 ms
                    under Wine); target: ReadDriverInfo's p99 at most 1.1 x the bare responder's.
                    ReadC2V and its floor, and the two p99 runs, are measured in PAIRED_ROUNDS
                    rounds of 3 s, one after the other, and judged by the median ratio;
  slow clients      300 connections that trickle a header byte a second while a normal client
                    calls GET / on a new connection every 0.1 s: the share it gets answered
                    (target: at least 95 %);
  slow bodies       the same with 300 connections that send the whole head of a POST with
                    "Content-Length: 100000" and then trickle its body a byte a second;
  slow readers      the same with 300 connections that pipeline 3000 GET /wsdl/IZoruNetLicenseInfo
                    each (some 8 MB of answers) and read them at 400 bytes a second through a
                    4 KiB receive buffer, coming back at once and pipelining again when closed;
                    the normal client starts once they have had 4 s to settle;
  memory            the server's memory after 10^3 and after 10^5 SOAP requests (target: at most
                    10 % growth of committed memory);
  flood memory      1 and then 16 connections flood for 10 s each, coming back at once when
                    answered or closed, while another connection samples /memory every 0.5 s:
                    the peak growth of committed memory over the value just before, in total and
                    per connection (target: at most the header and body limits, 16 KiB + 1 MiB,
                    and 1 MiB beside). Two floods: blank lines (CR LF, 64 KiB a send) before any
                    request line, and a chunked POST whose chunks of one byte have their size
                    padded with 16000 spaces. A flood stops early should the server grow by
                    3 GiB;
  stalled bodies    255 connections (the cap less the sampler's) send at once the head of a POST
                    announcing 1 MiB of body, a head of some 4,080 empty fields "a:" just under
                    the 16 KiB head limit, and then no body byte; they are held 5 s while /memory
                    is sampled: the peak growth of the private memory committed in the server's
                    address space (summed region by region: Wine's pagefile figure counts only
                    touched pages, so a block reserved but not written would not show there), in
                    total and per connection, beside the same with a head of no field but Host and Content-Length, and with
                    connections that send nothing, which tell the head's fields from the
                    announced body and from the connection and its thread (each new thread costs
                    some 1 MiB of committed memory of its own under Wine). Target: the many-field
                    row less the no-head row, per connection, at most STALLED_TARGET, the
                    README's bound on what a connection holds for a request beside its thread.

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


# The two comparisons whose targets are close to their figures (ReadC2V against its floor, and
# ReadDriverInfo's p99 against the bare responder's) are measured in this many rounds, the two
# sides one after the other in each, and judged by the median of the rounds' ratios: a single
# pair of runs on a shared machine differs by 10 % and more from one bench run to the next.
PAIRED_ROUNDS = 3
PAIRED_DURATION = "3s"


def paired(first, second, rounds=PAIRED_ROUNDS):
    """Runs first() and second() (each returning a wrk result) one after the other `rounds`
    times; returns the two lists of results."""
    a, b = [], []
    for _ in range(rounds):
        a.append(first())
        b.append(second())
    return a, b


def median(values):
    v = sorted(values)
    n = len(v)
    return v[n // 2] if n % 2 else (v[n // 2 - 1] + v[n // 2]) / 2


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
# Slow readers: each connection pipelines this many requests for the service description (some
# 2.8 KB of answer each, some 8 MB in all: far beyond the socket buffers on either side) and
# then reads the answers at SLOW_READ bytes a round of a second, on a socket whose receive
# buffer is SLOW_READ_BUFFER bytes.
SLOW_READ_REQUESTS = 3000
SLOW_READ_HEAD = b"GET /wsdl/IZoruNetLicenseInfo HTTP/1.1\r\nHost: h\r\n\r\n" * SLOW_READ_REQUESTS
SLOW_READ = 400
SLOW_READ_BUFFER = 4096


def connections(port):
    """The connections the server counts against its cap, the one asking included; None when it
    could not be asked."""
    try:
        c = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
        c.request("GET", "/connections")
        r = c.getresponse()
        text = r.read().decode()
        c.close()
        return int(text.split("=")[1]) if r.status == 200 else None
    except (OSError, http.client.HTTPException, ValueError, IndexError):
        return None


def wait_gone(port, limit=30.0):
    """Waits until the server counts no connection but the one asking (at most `limit` s);
    returns how long that took, or None when they were not gone by then."""
    start = time.time()
    while time.time() - start < limit:
        if connections(port) == 1:
            return time.time() - start
        time.sleep(0.2)
    return None


def slow_clients(port, head=b"", trickle=SLOW_HEADER, tricklers=300, seconds=15.0, interval=1.0, read=0,
                 rcvbuf=0, settle=2.0):
    """Tricklers send `head` as fast as the server takes it and then `trickle` a byte every
    `interval` s while a normal client calls GET / on a new connection every 0.1 s, from
    `settle` s after the tricklers connected on. Without `read`, a trickler that is answered or
    cut off comes back at once; with it, a trickler reads at most `read` bytes every `interval`
    s (on a socket whose receive buffer is `rcvbuf` bytes, when given) and comes back at once
    when the server closes it. Returns {"answered", "calls", "reconnects", "read", "gone"}:
    "gone" is how long the server took to see the tricklers go (None: not within 30 s)."""
    stream = head + trickle
    done = threading.Event()
    result = {"answered": 0, "calls": 0, "reconnects": 0, "read": 0}

    def connect():
        s = socket.socket()
        if rcvbuf:
            # Before the connect, so that the window the server sees is small from the start.
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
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
                dead = False
                if s in readable:
                    if not read:
                        dead = True  # answered or cut off
                    else:
                        try:
                            data = s.recv(read)
                            dead = not data
                            result["read"] += len(data)
                        except BlockingIOError:
                            pass
                        except OSError:
                            dead = True
                if not dead and sent < len(stream):
                    # The head (what is left of it) as far as the socket takes it, then a byte at
                    # a time.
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
    time.sleep(settle)  # every trickler has connected (and sent or read what it could)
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
        except (OSError, http.client.HTTPException):
            pass
        time.sleep(0.1)
    done.set()
    t.join()
    # A moment for the server to see the tricklers go: their last connections, accepted while
    # the others still count against the connection cap, would displace the next row's
    # connections that wait for a request header. Then until the server counts none of them.
    time.sleep(2.0)
    result["gone"] = wait_gone(port)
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
# What a connection may hold for a request, beside its thread (the README's bound): the input
# buffer (the head limit and one receive, 32 KiB), the head's text (16 KiB) and the body (1 MiB).
STALLED_TARGET = 32 * 1024 + 16 * 1024 + MIB
# The stalled rows: the head of a POST that announces a body of 1 MiB, made of as many empty
# fields "a:" as the 16 KiB head limit takes, and then no body byte; beside it, without a
# target, the same head with no field but Host and Content-Length, and a connection that sends
# nothing at all, so that the cost of the head's fields, of the announced body and of the
# connection and its thread can be told apart. The rows' connections take the cap but one: the
# last place is the /memory sampler's, which would otherwise displace one of them (a body that
# trickles too slowly). The targeted row runs first, on a heap that no other stalled row has
# left blocks in.
STALLED_PREFIX = b"POST /bare HTTP/1.1\r\nHost: h\r\nContent-Length: 1048576\r\n"
STALLED_FIELDS = (16 * 1024 - len(STALLED_PREFIX) - 2) // 4
STALLED_HEADS = (
    ("many-field heads", STALLED_PREFIX + b"a:\r\n" * STALLED_FIELDS + b"\r\n", True),
    ("tiny heads", STALLED_PREFIX + b"\r\n", False),
    ("no head", b"", False),
)
STALLED_CONNECTIONS = 255
STALLED_SECONDS = 5.0
FLOODS = (
    ("blank lines", b"", b"\r\n"),
    ("padded chunk sizes",
     b"POST /bare HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n",
     b"1" + b" " * 16000 + b"\r\na\r\n"),
)


def sample_memory(port, key, before, done, stats, sample_every):
    """Asks /memory every `sample_every` s on a kept-alive connection until `done` is set; keeps
    the peak of `key` (and of the server's threads) and the count of samples and of failed ones
    in `stats`, and sets `done`
    (and stats["capped"]) once the value has grown by FLOOD_CAP over `before`."""
    conn = None
    while not done.wait(sample_every):
        try:
            if conn is None:
                conn = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
            conn.request("GET", "/memory")
            text = conn.getresponse().read().decode()
            sample = {k: int(v) for k, v in (p.split("=") for p in text.split())}
            value = sample[key]
        except (OSError, http.client.HTTPException, ValueError, KeyError):
            stats["failed"] += 1
            if conn is not None:
                conn.close()
                conn = None
            continue
        stats["samples"] += 1
        if stats["peak"] is None or value > stats["peak"]:
            stats["peak"] = value
        stats["threads_peak"] = max(stats.get("threads_peak", -1), sample.get("threads", -1))
        if value - before >= FLOOD_CAP:
            stats["capped"] = True
            done.set()
    if conn is not None:
        conn.close()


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

    threads = [threading.Thread(target=flooder) for _ in range(connections)]
    watcher = threading.Thread(target=sample_memory, args=(port, key, before, done, stats, sample_every))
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


def stalled(port, head, connections=STALLED_CONNECTIONS, seconds=STALLED_SECONDS, sample_every=0.5):
    """`connections` connections each send `head` (as fast as the sockets take it, all at once)
    and then nothing; they are held `seconds` s from the moment the last head is sent while
    another connection samples /memory every `sample_every` s, and closed. Returns the committed
    memory just before, the peak of the samples, how long the heads took to send, how many heads
    were not sent whole and how many connections the server had not answered or closed at the
    end ("held")."""
    m = memory(port)
    # The memory the server's blocks have committed, touched or not: a body reserved at its
    # head's arrival shows there, where Wine's pagefile figure counts only touched pages.
    key = "commit" if "commit" in m else committed_key(m)
    stats = {"before": m[key], "peak": None, "samples": 0, "failed": 0, "capped": False,
             "threads_before": m.get("threads", -1)}
    done = threading.Event()
    watcher = threading.Thread(target=sample_memory, args=(port, key, stats["before"], done, stats, sample_every))
    watcher.start()
    socks = []
    start = time.time()
    try:
        for _ in range(connections):
            s = socket.socket()
            s.setblocking(False)
            try:
                s.connect(("127.0.0.1", port))
            except BlockingIOError:
                pass
            socks.append([s, 0])
        # Non-blocking, so that one socket that does not take its head at once holds up no other:
        # every head must be in well before the server's head deadline (10 s).
        pending = list(socks)
        until = time.time() + 5.0
        while pending and time.time() < until:
            _, writable, _ = select.select([], [s for s, _ in pending], [], 0.1)
            for entry in pending:
                s, sent = entry
                if s not in writable:
                    continue
                try:
                    entry[1] += s.send(head[sent:])
                except BlockingIOError:
                    pass
                except OSError:
                    entry[1] = -1  # refused or cut off: never whole
            pending = [e for e in pending if 0 <= e[1] < len(head)]
        stats["send_seconds"] = time.time() - start
        stats["unsent"] = sum(1 for _, sent in socks if sent != len(head))
        done.wait(seconds)
        # A socket that is readable was answered (a refusal) or closed by the server.
        readable, _, _ = select.select([s for s, _ in socks], [], [], 0)
        stats["held"] = len(socks) - len(readable)
    finally:
        done.set()
        watcher.join()
        for s, _ in socks:
            s.close()
    stats["gone"] = wait_gone(port)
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
        c2v_runs, keyfile_runs = paired(
            lambda: wrk(base + "/soap", SOAP_LUA % (C2V, NS, "ReadC2V", ""), 8, 4, PAIRED_DURATION),
            lambda: wrk(base + "/keyfiles", GET_LUA % "", 8, 4, PAIRED_DURATION))
        results["bare-warmup", 64] = wrk(base + "/bare", GET_LUA % "", 64, 4, "2s")
        results["rdi-warmup", 64] = wrk(base + "/soap", SOAP_LUA % (DRIVER_INFO, NS, "ReadDriverInfo", ""), 64, 4, "2s")
        bare64_runs, rdi64_runs = paired(
            lambda: wrk(base + "/bare", GET_LUA % "", 64, 4, PAIRED_DURATION),
            lambda: wrk(base + "/soap", SOAP_LUA % (DRIVER_INFO, NS, "ReadDriverInfo", ""), 64, 4, PAIRED_DURATION))
        slow = slow_clients(port)
        slow_body = slow_clients(port, SLOW_BODY_HEAD, b"b" * 100000)
        slow_read = slow_clients(port, SLOW_READ_HEAD, b"", read=SLOW_READ, rcvbuf=SLOW_READ_BUFFER, settle=4.0)
        first = soap_count(port, 1000)
        mem_1k = memory(port)
        rest = soap_count(port, 99000)
        mem_100k = memory(port)
        sent = first + rest
        # After the memory rows, which the floods' heap would disturb.
        floods = {(name, n): flood(port, head, unit, n) for name, head, unit in FLOODS for n in (1, 16)}
        stalls = {name: stalled(port, head) for name, head, _ in STALLED_HEADS}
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
    for i, (c, k) in enumerate(zip(c2v_runs, keyfile_runs)):
        row("ReadC2V, 8 conn., round %d (%s)" % (i + 1, PAIRED_DURATION), c)
        row("bare + the key's 2 files, round %d" % (i + 1), k)
    row("bare, 64 conn., warm-up (2 s)", results["bare-warmup", 64])
    row("RDI, 64 conn., warm-up (2 s)", results["rdi-warmup", 64])
    for i, (b, r) in enumerate(zip(bare64_runs, rdi64_runs)):
        row("bare, 64 conn., round %d (%s)" % (i + 1, PAIRED_DURATION), b)
        row("ReadDriverInfo, 64 conn., round %d" % (i + 1), r)
    ratio("ReadDriverInfo / bare, 8 connections", results["rdi", 8], results["bare", 8], 0.6)
    c2v_ratios = [c["rps"] / k["rps"] if k["rps"] else 0.0 for c, k in zip(c2v_runs, keyfile_runs)]
    c2v_ratio = median(c2v_ratios)
    checks.append(c2v_ratio >= 0.9)
    print("  ReadC2V / (bare + the key's 2 files), 8 conn., median of %s: %.3f (target >= 0.9)"
          % (" ".join("%.3f" % r for r in c2v_ratios), c2v_ratio))
    print("  for comparison, without a target:")
    keyfiles = {"rps": median([k["rps"] for k in keyfile_runs])}
    c2v = {"rps": median([c["rps"] for c in c2v_runs])}
    ratio("  bare + the key's 2 files / bare, 8 connections", keyfiles, results["bare", 8])
    ratio("  ReadC2V / ReadDriverInfo, 8 connections", c2v, results["rdi", 8])
    p99_ratios = [r["p99_ms"] / b["p99_ms"] if b["p99_ms"] > 0 else float("inf")
                  for b, r in zip(bare64_runs, rdi64_runs)]
    r99 = median(p99_ratios)
    checks.append(r99 <= 1.1)
    print("  p99 at 64 connections, ReadDriverInfo / bare, median of %s: %.3f (target <= 1.1)"
          % (" ".join("%.3f" % r for r in p99_ratios), r99))

    def slow_row(title, r):
        share = r["answered"] / r["calls"] if r["calls"] else 0.0
        checks.append(share >= 0.95)
        gone = "%.1f s" % r["gone"] if r["gone"] is not None else "NOT within 30 s"
        print("%s; a normal client got %d of %d answered: %.1f %% (target >= 95 %%); their connections gone after "
              "the row in 2 s + %s" % (title, r["answered"], r["calls"], share * 100, gone))

    slow_row("Slow clients: 300 trickling connections (%d reconnects)" % slow["reconnects"], slow)
    slow_row("Slow bodies: 300 connections trickling a 100000-byte POST body (%d reconnects)" % slow_body["reconnects"],
             slow_body)
    slow_row("Slow readers: 300 connections pipelining %d GET /wsdl/IZoruNetLicenseInfo each and reading %d bytes "
             "a second (%d reconnects, %.0f KiB read in all)"
             % (SLOW_READ_REQUESTS, SLOW_READ, slow_read["reconnects"], slow_read["read"] / 1024), slow_read)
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
    print("Stalled bodies: %d connections send a head of a POST announcing 1 MiB (of %d fields \"a:\", of no "
          "field but Host and Content-Length, or nothing at all) and no body byte, held %d s; peak growth of the "
          "private memory committed in the server's address space over the value just before (target per connection, the many-field heads less no head: <= %d KiB, 32 KiB "
          "input + 16 KiB head + 1 MiB body):"
          % (STALLED_CONNECTIONS, STALLED_FIELDS, STALLED_SECONDS, STALLED_TARGET // 1024))
    grown = {}
    for name, head, targeted in STALLED_HEADS:
        f = stalls[name]
        gone = "%.1f s" % f["gone"] if f["gone"] is not None else "NOT within 30 s"
        threads = f.get("threads_peak", -1) - f["threads_before"]
        detail = ("%5d bytes a head, sent in %.2f s (%d not whole), %d held at the end, server threads %+d, "
                  "%d samples, %d failed, connections gone %s"
                  % (len(head), f["send_seconds"], f["unsent"], f["held"], threads, f["samples"], f["failed"], gone))
        if f["peak"] is None:
            if targeted:
                checks.append(False)
            print("  %-16s no memory sample answered (%s)" % (name, detail))
            continue
        grown[name] = f["peak"] - f["before"]
        per = grown[name] / STALLED_CONNECTIONS
        if targeted and (f["unsent"] != 0 or f["held"] != STALLED_CONNECTIONS):
            checks.append(False)
            detail += ": NOT met, the heads were not all held"
        print("  %-16s %+7.1f MiB, %+7.1f KiB per connection (%s)" % (name, grown[name] / MIB, per / 1024, detail))
    for name, _, targeted in STALLED_HEADS:
        if not targeted:
            continue
        if name not in grown or "no head" not in grown:
            checks.append(False)
            print("  %s less no head: not measured: NOT met" % name)
            continue
        own = (grown[name] - grown["no head"]) / STALLED_CONNECTIONS
        met = own <= STALLED_TARGET
        checks.append(met)
        print("  %s less no head: %+.1f KiB per connection (target <= %d KiB): %s"
              % (name, own / 1024, STALLED_TARGET // 1024, "met" if met else "NOT met"))
    if len(grown) == len(STALLED_HEADS):
        per = {name: grown[name] / STALLED_CONNECTIONS / 1024 for name in grown}
        print("  per connection, without a target: the head's fields %+.1f KiB (many-field less tiny heads), the "
              "announced body %+.1f KiB (tiny heads less no head), the connection and its thread %+.1f KiB (no head)"
              % (per["many-field heads"] - per["tiny heads"], per["tiny heads"] - per["no head"], per["no head"]))
        threads = stalls["no head"].get("threads_peak", -1) - stalls["no head"]["threads_before"]
        if threads > 0:
            print("  the no-head row's growth per thread the server started for it: %+.1f KiB"
                  % (grown["no head"] / threads / 1024))
    print("targets:", "met" if all(checks) else "NOT met")
    return 0


if __name__ == "__main__":
    sys.exit(main())
