#!/usr/bin/python3
"""HTTP bench under Wine, loopback only, one run of each server:

  new connections   wrk with "Connection: close" (a new connection per request, as suds and gSOAP
                    clients call by default), 1 and 16 clients: GET / and ReadDriverInfo on the
                    service's server beside GET / on a minimal accept-and-answer Winsock server
                    (targets: each at least 0.5 x the minimal server, and 16 clients get more
                    than 1), except ReadDriverInfo at 1 client, which is held against its floor:
                    the same request to a responder on the service's server that makes the
                    system calls ReadDriverInfo makes (the vendor's folder and library, the
                    driver installer's registry key, the service's own version resource) and
                    answers a fixed text (target: at least 0.9 x the floor; under Wine opening
                    the vendor's registry key, absent here, costs some 160 us by itself, which
                    the minimal server does not pay). The minimal server, the floor and
                    ReadDriverInfo at 1 client are measured in PAIRED_ROUNDS rounds of 3 s, one
                    after the other, both servers running, and judged by the median ratio (the
                    ratio to the minimal server is printed too, without a target); GET / at 1
                    client is held against the median of those rounds of the minimal server;
  kept alive        wrk, 8 connections: bare responder, ReadDriverInfo, ReadC2V, and the bare
                    responder after reading the two key files that ReadC2V reads (the floor
                    under ReadC2V: what the platform charges for reading them); targets:
                    ReadDriverInfo at least 0.6 x the bare responder, ReadC2V at least 0.9 x its
                    floor. 64 connections: the tail's shape, p99 / p50, of the bare responder and
                    of ReadDriverInfo, after a 2 s warm-up run of each with 64 connections whose
                    figures are printed too but not held against the target (the first 64
                    connections at once make the server start its connection threads, a
                    one-time cost of some 100-300 ms under Wine); target: ReadDriverInfo's
                    p99 / p50 at most 1.1 x the bare responder's. (Its p99 over the bare
                    responder's is printed without a target: that ratio follows the cost of each
                    request, as the p50 ratio does, not the tail.) ReadC2V and its floor, and
                    the two p99 runs, are measured in PAIRED_ROUNDS rounds of 3 s, one after the
                    other, and judged by the median ratio;
  slow clients      300 connections that trickle a header byte a second while a normal client
                    calls GET / on a new connection every 0.1 s: the share it gets answered
                    (target: at least 95 %) and the p50 of its calls beside the same client's
                    p50 on the idle server, measured just before (no target);
  slow bodies       the same with 300 connections that send the whole head of a POST with
                    "Content-Length: 100000" and then trickle its body a byte a second;
  slow readers      the same with 300 connections that pipeline 3000 GET /wsdl/IZoruNetLicenseInfo
                    each (some 8 MB of answers) and read them at 400 bytes a second through a
                    4 KiB receive buffer, coming back at once and pipelining again when closed;
                    the normal client starts once they have had 4 s to settle, and makes at least
                    SLOW_READ_CALLS calls;
  non-readers       the same with 300 connections that each ask ReadC2V for a key whose status
                    document is LARGE_STATUS bytes (an answer of some 540 KB, twice what the
                    server's send buffer and the client's default receive buffer hold) and
                    never read; a connection that the server closes (refused, displaced or past
                    its answer's deadline) comes back at once and asks again. A client that does
                    not read never sees the server's close, so the attackers look every second
                    at the system's table of TCP connections (/proc/net/tcp). The normal client
                    starts once the server has made their first answers (the cap's worth of them
                    have had an answer begin), after 4 s at least and 12 s at most (each answer
                    costs the server some 0.09 s of work; the normal client's calls end before
                    the first answers' deadline, 30 s). The key is written into KEY_FOLDER,
                    and ReadC2V must answer true for it before the row runs. The row runs last
                    on its server, since its answers, some 540 KB each for the cap's worth of
                    connections, would leave the heap in a state of their own for the memory
                    rows. Given BEFORE_SERVER_EXE (a bench server built from an earlier commit),
                    the row runs again on that server, started on its own after the other rows,
                    and both shares are printed together (the earlier one without a target);
  starvation        STARVERS (150) clients each ask ReadC2V for a key whose status document is
                    STARVE_STATUS bytes (1 MB), leave the answer unread STARVE_HOLD s once it
                    begins to arrive, reset the connection and ask again on a new one, while a
                    normal client calls ReadDriverInfo on a new connection every 0.1 s, from
                    STARVE_SETTLE s on for STARVE_SECONDS s: the share of its calls answered
                    true and their p50, beside its p50 on the idle server just before (no
                    target); beside them, how the starvers' answers began (their status) and
                    the server's CPU time per request they sent. The key is written into
                    KEY_FOLDER. The row runs after the non-readers, and with BEFORE_SERVER_EXE
                    again on that server;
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
                    README's bound on what a connection holds for a request beside its thread;
  idle threads      on a fresh server of its own, IDLE_BURST (255) connections come one after
                    the other, each with a kept-alive GET /bare, and go, twice: the server's
                    threads and memory (committed, touched, working set, and the resident memory
                    the host counts for the process) fresh, with the connections served, and once
                    they are gone; per thread the server has beyond the fresh server's, while
                    served and idle, and what the process gives back per thread that ends after
                    a burst (what a thread holds by itself). Targets: the threads kept at most
                    the 64 that may wait in accept less the fresh server's 8 spares, and the
                    memory given back per thread at most THREAD_TARGET (3.5 MiB), the some
                    3 MiB the README gives a connection's thread under Wine.

usage: bench_http.py WINE_SH PREFIX SERVER_EXE MINIMAL_EXE KEY_FOLDER [BEFORE_SERVER_EXE]
KEY_FOLDER is the bench's own key folder (a path on this machine; the servers get it as its
Windows path, Wine's drive Z:), holding the service's example keys (ReadC2V reads key
2/1234567890); the bench writes the non-readers' and the starvers' large keys into it.

ZORU_BENCH_ROWS, when set, runs only the rows it names (separated by commas or blanks):
new-connections, kept-alive, p99, slow-clients, slow-bodies, slow-readers, non-readers,
starvation, memory, flood-memory, stalled-bodies, idle-threads; "targets:" then speaks for those rows
only.
"""
import http.client
import os
import re
import select
import socket
import struct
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


# The comparisons whose targets are close to their figures (ReadC2V against its floor,
# ReadDriverInfo's p99 against the bare responder's, and ReadDriverInfo on a new connection per
# request at 1 client against the minimal server) are measured in this many rounds, the two
# sides one after the other in each, and judged by the median of the rounds' ratios: a single
# pair of runs on a shared machine differs by 10 % and more from one bench run to the next.
PAIRED_ROUNDS = 5
PAIRED_DURATION = "3s"


def paired(*runs, rounds=PAIRED_ROUNDS):
    """Runs each of `runs` (each returning a wrk result) one after the other, `rounds` times;
    returns a list of results for each."""
    results = [[] for _ in runs]
    for _ in range(rounds):
        for run, into in zip(runs, results):
            into.append(run())
    return results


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
# The normal client beside the slow readers makes at least this many calls, so that its p50
# stands on enough of them however slow they are.
SLOW_READ_CALLS = 100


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
                 rcvbuf=0, settle=2.0, min_calls=0):
    """Tricklers send `head` as fast as the server takes it and then `trickle` a byte every
    `interval` s while a normal client calls GET / on a new connection every 0.1 s, from
    `settle` s after the tricklers connected on, and at least `min_calls` calls. Before the
    tricklers come, the same client calls IDLE_CALLS times on the idle server. Without `read`, a
    trickler that is answered or cut off comes back at once; with it, a trickler reads at most
    `read` bytes every `interval` s (on a socket whose receive buffer is `rcvbuf` bytes, when
    given) and comes back at once when the server closes it. Returns {"answered", "calls",
    "durations", "idle", "reconnects", "read", "gone"}: "durations" are the normal client's calls'
    (s), "idle" its calls' on the idle server, "gone" how long the server took to see the
    tricklers go (None: not within 30 s)."""
    stream = head + trickle
    done = threading.Event()
    result = {"answered": 0, "calls": 0, "reconnects": 0, "read": 0, "idle": idle_calls(port)}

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
    normal_client(port, seconds, result, min_calls)
    done.set()
    t.join()
    # A moment for the server to see the tricklers go: their last connections, accepted while
    # the others still count against the connection cap, would displace the next row's
    # connections that wait for a request header. Then until the server counts none of them.
    time.sleep(2.0)
    result["gone"] = wait_gone(port)
    return result


def get_root(port):
    """One GET / on a new connection; whether it was answered 200."""
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    try:
        c.request("GET", "/")
        r = c.getresponse()
        r.read()
        return r.status == 200
    finally:
        c.close()


def normal_client(port, seconds, result, min_calls=0, call=get_root):
    """Calls call(port) (GET / on a new connection) every 0.1 s for `seconds` s and until it has
    made `min_calls` calls; counts the calls and those answered in result["calls"] and
    result["answered"], and appends each call's duration (s) to result["durations"]."""
    until = time.time() + seconds
    result.setdefault("durations", [])
    while time.time() < until or result["calls"] < min_calls:
        result["calls"] += 1
        start = time.time()
        try:
            if call(port):
                result["answered"] += 1
        except (OSError, http.client.HTTPException):
            pass
        result["durations"].append(time.time() - start)
        time.sleep(0.1)


# The normal client's calls on the idle server, just before a row's attackers come: the p50
# that its p50 under attack is printed beside.
IDLE_CALLS = 30


def idle_calls(port, call=get_root, calls=IDLE_CALLS):
    """The durations (s) of `calls` calls of the normal client on the idle server."""
    result = {"answered": 0, "calls": 0}
    normal_client(port, 0.0, result, calls, call)
    return result["durations"]


# The non-readers' key: of a network kind, with a status document of LARGE_STATUS bytes (within
# the key store's 1 MiB), mostly an image of the key's memory as lines of hex digits. Its
# ReadC2V answer (the document XML-escaped, some 540 KB) is twice what the server's send buffer
# (64 KiB, which Linux doubles) and a client's default receive buffer (128,000 bytes here) hold
# together, so a client that does not read keeps the server waiting with half of the answer in
# hand. It is no larger because making it costs the server dearly under Wine and grows faster
# than the document: some 0.09 s alone at 500 KB and 0.2 s at 900 KB, and with many at once some
# 20 answers a second at 500 KB and 9 at 900 KB on a busy 8-core machine, where a row of 900 KB
# answers is still making the attackers' first answers when the normal client's calls are due.
LARGE_KIND = 2
LARGE_ID = 424242
LARGE_STATUS = 500 * 1000
LARGE_INI = """; Network key of kind 2 with a large status document, for the HTTP bench's non-readers and starvers.
[Key]
KeyType=2
Location=local
VersionMajor=7
VersionMinor=12
HWVersionMajor=3
HWVersionMinor=1
NetType=5
UserNumber=4711
KeyNumber=816
ProductionDate=2024-03-01 10:00:00
NetHostName=licence-host
NetAddress=192.168.10.20
UserName=Zoru Studio
"""
NON_READERS = 300
NON_READ_SECONDS = 15.0
# The normal client starts once the server has made the attackers' first answers: once the
# cap's worth of attackers (NON_READ_CAP, the server's 256) have each had an answer begin (more
# than NON_READ_BEGUN bytes waiting unread in the socket; a refusal is some 300 bytes), and they
# have had NON_READ_SETTLE s at least. Each of these answers costs the server some 0.09 s of work
# under Wine, the cap's worth 3 s of 8 cores at best and several times that on a busy machine.
# Yet the normal client starts after NON_READ_SETTLE_MAX s at the latest, so that its calls end
# before the first answers' deadline (30 s): past it, a server that keeps its non-readers would
# let in the calls that come while they ask again. The row tells whether the attackers had
# settled.
NON_READ_CAP = 256
NON_READ_BEGUN = 16 * 1024
NON_READ_SETTLE = 4.0
NON_READ_SETTLE_MAX = 12.0


def large_status(key_id=LARGE_ID, size=LARGE_STATUS):
    """A large key's status document of `size` bytes, mostly an image of the key's memory."""
    head = ('<?xml version="1.0" encoding="utf-8"?>\n<keystatus>\n'
            '  <key id="%d" kind="%d" location="local">\n'
            '    <product id="17" name="Zoru Studio">\n'
            '      <feature id="1" name="Base" seats="25" />\n'
            '    </product>\n'
            '    <memory size="%%7d">\n' % (key_id, LARGE_KIND))
    tail = '    </memory>\n  </key>\n</keystatus>\n'
    room = size - len(head % 0) - len(tail)
    lines = []
    digits = 0
    while room > 0:
        n = min(64, room - 1)  # digits on this line, and its line feed
        lines.append(bytes((digits // 2 + i) * 37 % 256 for i in range(32)).hex()[:n] + "\n")
        digits += n
        room -= n + 1
    text = (head % (digits // 2) + "".join(lines) + tail).encode("ascii")
    assert len(text) == size
    return text


def write_large_key(folder, key_id=LARGE_ID, size=LARGE_STATUS):
    base = os.path.join(folder, "%d_%d" % (LARGE_KIND, key_id))
    with open(base + ".c2v", "wb") as f:
        f.write(large_status(key_id, size))
    with open(base + ".ini", "w") as f:
        f.write(LARGE_INI)


def large_body(key_id):
    return envelope("ReadC2V", "<KeyType>%d</KeyType><KeyID>%d</KeyID>" % (LARGE_KIND, key_id)).encode("utf-8")


def large_request(key_id):
    """The whole HTTP request of a ReadC2V of a large key."""
    body = large_body(key_id)
    return (("POST /soap HTTP/1.1\r\nHost: h\r\n%sContent-Length: %d\r\n\r\n"
             % ("".join("%s: %s\r\n" % kv for kv in LARGE_HEADERS.items()), len(body))).encode("ascii") + body)


LARGE_HEADERS = {"Content-Type": "text/xml; charset=utf-8", "SOAPAction": '"%s#ReadC2V"' % NS}
LARGE_REQUEST = large_request(LARGE_ID)


def check_large_key(port, key_id=LARGE_ID, size=LARGE_STATUS):
    """Asks ReadC2V once for a large key and reads the answer; returns its size. Stops the bench
    when the answer is not a true one carrying the whole document."""
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    c.request("POST", "/soap", large_body(key_id), LARGE_HEADERS)
    r = c.getresponse()
    answer = r.read()
    c.close()
    if r.status != 200 or not re.search(rb"<return[^>]*>true</return>", answer) or len(answer) < size:
        raise SystemExit("the large key %d/%d: ReadC2V did not answer true with the whole document "
                         "(HTTP %d, %d bytes): %r" % (LARGE_KIND, key_id, r.status, len(answer), answer[:300]))
    return len(answer)


# States in the system's TCP table.
TCP_ESTABLISHED, TCP_SYN_SENT, TCP_SYN_RECV, TCP_CLOSE, TCP_CLOSE_WAIT = 0x01, 0x02, 0x03, 0x07, 0x08
TCP_ROW = re.compile(r"^\s*\d+: 0100007F:([0-9A-F]{4}) 0100007F:([0-9A-F]{4}) ([0-9A-F]{2}) [0-9A-F]+:([0-9A-F]+) ",
                     re.M)


def loopback_states(port):
    """The loopback connections to `port` in the system's TCP table: {client port: (state, bytes
    waiting unread)} of the clients' ends and {client port: set of states} of the server's ends."""
    with open("/proc/net/tcp") as f:
        text = f.read()
    clients, servers = {}, {}
    for local, remote, state, unread in TCP_ROW.findall(text):
        if int(remote, 16) == port:
            clients[int(local, 16)] = (int(state, 16), int(unread, 16))
        elif int(local, 16) == port:
            servers.setdefault(int(remote, 16), set()).add(int(state, 16))
    return clients, servers


def non_readers(port, attackers=NON_READERS, seconds=NON_READ_SECONDS, settle=NON_READ_SETTLE, interval=1.0):
    """`attackers` connections each send the ReadC2V request for the large key and never read;
    they look every `interval` s whether the server has closed them, and one that it has closed
    comes back at once and asks again. Meanwhile a normal client calls GET / on a new connection
    every 0.1 s for `seconds` s, once the attackers have settled (see NON_READ_CAP), at least
    `settle` s after they connected.

    A client that does not read never sees the server's close (the FIN waits behind the unread
    answer), so the attackers look at both ends in the system's TCP table: a connection is
    closed when the attacker's end has the server's FIN (a refusal, or an answer that fitted) or
    is gone (reset), or when the server's end has left ESTABLISHED (displaced, or past the
    answer's deadline) or is gone; an end is taken for gone when it is missing twice in a row.

    Returns {"answered", "calls", "durations", "idle", "reconnects", "refused", "cut", "settled",
    "settle", "gone"} ("durations" and "idle" as slow_clients gives them):
    "refused" counts the reconnects after a close that reached the attacker, "cut" those after a
    close that did not; "settled" tells whether the attackers had settled when the normal client
    started, "settle" after how long it started."""
    request = LARGE_REQUEST
    done = threading.Event()
    settled = threading.Event()
    result = {"answered": 0, "calls": 0, "reconnects": 0, "refused": 0, "cut": 0, "idle": idle_calls(port)}

    def connect():
        s = socket.socket()  # the system's default receive buffer
        s.setblocking(False)
        try:
            s.connect(("127.0.0.1", port))
        except BlockingIOError:
            pass
        return [s, s.getsockname()[1], 0, 0]  # socket, its port, bytes sent, rounds an end was missing

    def attack():
        socks = [connect() for _ in range(attackers)]
        answered = [False] * attackers  # an answer of this attacker's has begun to arrive
        begun = time.time()
        def ask():
            # The request as soon as the connection is made (within a moment, else next round):
            # a connection without one would wait for a request head, where any newcomer may
            # displace it.
            until = time.time() + 0.2
            while True:
                pending = [entry for entry in socks if 0 <= entry[2] < len(request)]
                if not pending or time.time() >= until:
                    return
                _, writable, _ = select.select([], [entry[0] for entry in pending], [], 0.02)
                for entry in pending:
                    if entry[0] not in writable:
                        continue
                    try:
                        entry[2] += entry[0].send(request[entry[2]:])
                    except BlockingIOError:
                        pass
                    except OSError:
                        entry[2] = -1  # refused or cut off before the request went

        ask()
        while not done.is_set():
            start = time.time()
            ask()
            clients, servers = loopback_states(port)
            for i, entry in enumerate(socks):
                if clients.get(entry[1], (0, 0))[1] > NON_READ_BEGUN:
                    answered[i] = True
            if not settled.is_set() and time.time() - begun >= settle and sum(answered) >= NON_READ_CAP:
                settled.set()
            for i, entry in enumerate(socks):
                s, own, sent, missing = entry
                mine = clients.get(own, (None, 0))[0]
                theirs = servers.get(own, set())
                why = None
                if sent < 0 or mine in (TCP_CLOSE, TCP_CLOSE_WAIT):
                    why = "refused"
                elif mine is None or (mine == TCP_ESTABLISHED and not theirs & {TCP_ESTABLISHED, TCP_SYN_RECV}):
                    # An end missing from the table once may have been passed over while the
                    # table changed under the read.
                    if mine is not None and theirs:
                        why = "cut"
                    elif not missing:
                        entry[3] = 1
                        continue
                    else:
                        why = "refused" if mine is None else "cut"
                entry[3] = 0
                if why:
                    s.close()
                    socks[i] = connect()
                    result["reconnects"] += 1
                    result[why] += 1
            ask()
            done.wait(max(0.0, interval - (time.time() - start)))
        for entry in socks:
            entry[0].close()

    t = threading.Thread(target=attack)
    t.start()
    try:
        start = time.time()
        result["settled"] = settled.wait(NON_READ_SETTLE_MAX)
        result["settle"] = time.time() - start
        normal_client(port, seconds, result)
    finally:
        done.set()
        t.join()
    time.sleep(2.0)
    result["gone"] = wait_gone(port)
    return result


# The starvers: clients that ask ReadC2V for a key whose status document is STARVE_STATUS bytes
# (its answer some 1 MB), leave the answer unread STARVE_HOLD s once it begins to arrive, reset
# the connection and ask again on a new one, beside a normal client that calls ReadDriverInfo.
# The row prints what each of their requests cost the server: where that is some tenths of a
# second (a busy machine, a slow ReadC2V), 150 starvers ask for more than the machine has, the
# 32 handlers fill, and other requests wait 5 s for one and are answered 503. A starver whose
# answer has not begun within STARVE_WAIT s resets and asks again too. (A reset before the
# server has read the request would discard it cheaply: the system drops what a reset
# connection has not handed over.)
STARVE_ID = 1000000
STARVE_STATUS = 1000 * 1000
STARVERS = 150
STARVE_HOLD = 3.0
STARVE_WAIT = 30.0
STARVE_SETTLE = 5.0
STARVE_SECONDS = 20.0
# A call of the normal client may wait 5 s for a handler and then be answered 503.
STARVE_CALL_TIMEOUT = 30
DRIVER_INFO_HEADERS = {"Content-Type": "text/xml; charset=utf-8", "SOAPAction": '"%s#ReadDriverInfo"' % NS}


def driver_info(port):
    """One ReadDriverInfo on a new connection; whether it was answered 200 with true."""
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=STARVE_CALL_TIMEOUT)
    try:
        c.request("POST", "/soap", DRIVER_INFO.encode("utf-8"), DRIVER_INFO_HEADERS)
        r = c.getresponse()
        answer = r.read()
        return r.status == 200 and re.search(rb"<return[^>]*>true</return>", answer) is not None
    finally:
        c.close()


def server_cpu(pid):
    """The CPU seconds (user and system) the process `pid` has spent, or None."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    except (OSError, ValueError, IndexError, TypeError):
        return None


def starvation(port, server_pid=None, clients=STARVERS, seconds=STARVE_SECONDS, hold=STARVE_HOLD,
               settle=STARVE_SETTLE):
    """`clients` connections each send the ReadC2V request for the starvers' key, leave the
    answer unread `hold` s from when it begins to arrive (or STARVE_WAIT s from the connect,
    when it does not), reset the connection and ask again on a new one. From `settle` s on, a
    normal client calls ReadDriverInfo on a new connection every 0.1 s for `seconds` s; before
    the starvers come, it calls IDLE_CALLS times on the idle server. `server_pid` is the
    server's process, whose CPU time the row reads. Returns {"answered", "calls", "durations",
    "idle", "asked", "answers", "cpu", "gone"}: "asked" counts the requests the starvers sent
    whole, "answers" how the answers they saw begin ({status: count}, "closed" when the server
    closed first), "cpu" the CPU seconds the server spent from the starvers' start to the normal
    client's end (None where the system does not tell)."""
    request = large_request(STARVE_ID)
    done = threading.Event()
    result = {"answered": 0, "calls": 0, "asked": 0, "answers": {}, "idle": idle_calls(port, driver_info)}
    linger = struct.pack("ii", 1, 0)  # close with a reset

    def connect():
        s = socket.socket()
        s.setblocking(False)
        try:
            s.connect(("127.0.0.1", port))
        except BlockingIOError:
            pass
        except OSError:
            pass  # refused: reset and tried again after the hold
        return [s, 0, None, time.time()]  # socket, bytes sent (-1: failed), when answered, when connected

    def attack():
        socks = [connect() for _ in range(clients)]
        while not done.is_set():
            pending = [entry for entry in socks if 0 <= entry[1] < len(request)]
            waiting = [entry for entry in socks if entry[1] == len(request) and entry[2] is None]
            readable, writable, _ = select.select([entry[0] for entry in waiting], [entry[0] for entry in pending],
                                                  [], 0.05)
            now = time.time()
            for entry in waiting:
                if entry[0] in readable:
                    entry[2] = now  # the answer begins (or the server closed): left unread from here
                    try:
                        status = entry[0].recv(12, socket.MSG_PEEK)[9:12].decode("ascii", "replace") or "closed"
                    except OSError:
                        status = "closed"
                    result["answers"][status] = result["answers"].get(status, 0) + 1
            for entry in pending:
                if entry[0] not in writable:
                    continue
                try:
                    entry[1] += entry[0].send(request[entry[1]:])
                except BlockingIOError:
                    pass
                except OSError:
                    entry[1] = -1
                if entry[1] == len(request):
                    result["asked"] += 1
            if not pending and not waiting:
                done.wait(0.05)
            for i, entry in enumerate(socks):
                if (entry[2] is not None and now - entry[2] >= hold) or now - entry[3] >= STARVE_WAIT:
                    try:
                        entry[0].setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, linger)
                    except OSError:
                        pass
                    entry[0].close()
                    socks[i] = connect()
        for entry in socks:
            try:
                entry[0].setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, linger)
            except OSError:
                pass
            entry[0].close()

    cpu = server_cpu(server_pid)
    t = threading.Thread(target=attack)
    t.start()
    try:
        done.wait(settle)
        normal_client(port, seconds, result, call=driver_info)
    finally:
        done.set()
        t.join()
    after = server_cpu(server_pid)
    result["cpu"] = after - cpu if cpu is not None and after is not None else None
    # The server goes on with the requests of the starvers' last round, whose clients are gone.
    time.sleep(2.0)
    result["gone"] = wait_gone(port, 120.0)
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


# The idle-threads row: connections that come at once, each with a kept-alive request, and go.
IDLE_BURST = 255  # the cap less the /memory sampler's connection
IDLE_BURSTS = 2
# The server's threads of one listener that wait in accept: the spares of a fresh server, and
# the most it keeps once the connections that needed more have ended (IdHTTPWebBrokerBridge.cpp).
SPARE_THREADS = 8
MAX_IDLE_THREADS = 64
# What a connection's thread holds under Wine, by the README: its 2 MiB stack committed whole and
# about 1 MiB of Wine's own, some 3 MiB; with room for what the system's bookkeeping of a thread
# varies.
THREAD_TARGET = 3.5 * MIB


def process_rss(pid):
    """The resident memory of the process `pid` as the host sees it (bytes), or None."""
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) * 1024
    except (OSError, ValueError, IndexError):
        pass
    return None


def server_memory(port, pid):
    """memory(port) with the server process's resident memory as the host sees it ("rss")."""
    m = memory(port)
    m["rss"] = process_rss(pid)
    return m


def idle_threads(port, pid, burst=IDLE_BURST, bursts=IDLE_BURSTS):
    """On a fresh server: `burst` connections connect one after the other, each sends a kept-alive
    GET /bare, reads its answer and stays, so that each has a thread of the server; with them all
    served the server's memory is asked, then they close, and once the server counts none of
    them and their threads have had time to end, it is asked again; `bursts` times. Returns
    {"fresh": memory, "active": [memory per burst], "after": [memory per burst], "held":
    [connections answered per burst], "gone": [s per burst]}."""
    result = {"fresh": server_memory(port, pid), "active": [], "after": [], "held": [], "gone": []}
    request = b"GET /bare HTTP/1.1\r\nHost: h\r\n\r\n"
    for _ in range(bursts):
        socks = []
        held = 0
        try:
            for _ in range(burst):
                s = socket.create_connection(("127.0.0.1", port), timeout=10)
                socks.append(s)
                try:
                    s.sendall(request)
                    answer = b""
                    while b"\r\n\r\nOK" not in answer:
                        chunk = s.recv(4096)
                        if not chunk:
                            break
                        answer += chunk
                    held += answer.startswith(b"HTTP/1.1 200")
                except OSError:
                    pass
            # Well within the server's 10 s for an idle kept-alive connection.
            result["active"].append(server_memory(port, pid))
        finally:
            for s in socks:
                s.close()
        result["held"].append(held)
        result["gone"].append(wait_gone(port))
        # A thread whose connection has ended waits in accept again, or ends when enough wait.
        time.sleep(2.0)
        result["after"].append(server_memory(port, pid))
    return result


def run_idle_threads(run, server_exe, keys):
    """The idle-threads row on a server of its own, started for it."""
    proc, port = start_server(run + [server_exe, keys])
    try:
        return idle_threads(port, proc.pid)
    finally:
        stop_server(proc)


ROWS = ("new-connections", "kept-alive", "p99", "slow-clients", "slow-bodies", "slow-readers", "non-readers",
        "starvation", "memory", "flood-memory", "stalled-bodies", "idle-threads")


def selected_rows():
    """The rows ZORU_BENCH_ROWS names (all when it is unset or empty)."""
    text = os.environ.get("ZORU_BENCH_ROWS", "").replace(",", " ").split()
    if not text:
        return set(ROWS)
    unknown = [name for name in text if name not in ROWS]
    if unknown:
        raise SystemExit("ZORU_BENCH_ROWS: no row %s; the rows: %s" % (", ".join(unknown), ", ".join(ROWS)))
    return set(text)


def windows_path(folder):
    """A folder of this machine as Wine's drive Z: shows it, with a trailing separator."""
    return "Z:" + os.path.abspath(folder).replace("/", "\\") + "\\"


def run_before(run, server_exe, keys, rows):
    """The non-readers and starvation rows that `rows` names, each on a server of its own:
    {row: (the size of its large key's answer, the row's result)}."""
    measured = {}
    for name, key_id, size, measure in (
            ("non-readers", LARGE_ID, LARGE_STATUS, lambda port, proc: non_readers(port)),
            ("starvation", STARVE_ID, STARVE_STATUS, lambda port, proc: starvation(port, proc.pid))):
        if name not in rows:
            continue
        proc, port = start_server(run + [server_exe, keys])
        try:
            measured[name] = check_large_key(port, key_id, size), measure(port, proc)
        finally:
            stop_server(proc)
    return measured


def main():
    if len(sys.argv) not in (6, 7):
        raise SystemExit(__doc__)
    wine_sh, prefix, server_exe, minimal_exe, key_folder = sys.argv[1:6]
    before_exe = sys.argv[6] if len(sys.argv) > 6 else None
    rows = selected_rows()
    write_large_key(key_folder)
    write_large_key(key_folder, STARVE_ID, STARVE_STATUS)
    keys = windows_path(key_folder)
    run = [wine_sh, prefix, "run"]
    results = {}
    bench_start = time.time()

    minimal = None
    if "new-connections" in rows:
        # Beside the service's server, so that the rounds of ReadDriverInfo at 1 client can
        # alternate with the minimal server's; each waits idle while the other is measured.
        minimal, min_port = start_server(run + [minimal_exe])
    try:
        proc, port = start_server(run + [server_exe, keys])
    except BaseException:
        if minimal:
            stop_server(minimal)
        raise
    base = "http://127.0.0.1:%d" % port
    try:
        if "new-connections" in rows:
            min_base = "http://127.0.0.1:%d" % min_port
            try:
                results["min", 16] = wrk(min_base + "/", GET_LUA % CLOSE, 16, 4)
                for clients, threads in ((1, 1), (16, 4)):
                    results["get", clients] = wrk(base + "/", GET_LUA % CLOSE, clients, threads)
                results["rdi-new", 16] = wrk(base + "/soap", SOAP_LUA % (DRIVER_INFO, NS, "ReadDriverInfo", CLOSE),
                                             16, 4)
                min1_runs, floor1_runs, rdi1_runs = paired(
                    lambda: wrk(min_base + "/", GET_LUA % CLOSE, 1, 1, PAIRED_DURATION),
                    lambda: wrk(base + "/driverfloor", SOAP_LUA % (DRIVER_INFO, NS, "ReadDriverInfo", CLOSE), 1, 1,
                                PAIRED_DURATION),
                    lambda: wrk(base + "/soap", SOAP_LUA % (DRIVER_INFO, NS, "ReadDriverInfo", CLOSE), 1, 1,
                                PAIRED_DURATION))
            finally:
                stop_server(minimal)
        if "kept-alive" in rows:
            results["bare", 8] = wrk(base + "/bare", GET_LUA % "", 8, 4)
            results["rdi", 8] = wrk(base + "/soap", SOAP_LUA % (DRIVER_INFO, NS, "ReadDriverInfo", ""), 8, 4)
            c2v_runs, keyfile_runs = paired(
                lambda: wrk(base + "/soap", SOAP_LUA % (C2V, NS, "ReadC2V", ""), 8, 4, PAIRED_DURATION),
                lambda: wrk(base + "/keyfiles", GET_LUA % "", 8, 4, PAIRED_DURATION))
        if "p99" in rows:
            results["bare-warmup", 64] = wrk(base + "/bare", GET_LUA % "", 64, 4, "2s")
            results["rdi-warmup", 64] = wrk(base + "/soap", SOAP_LUA % (DRIVER_INFO, NS, "ReadDriverInfo", ""),
                                            64, 4, "2s")
            bare64_runs, rdi64_runs = paired(
                lambda: wrk(base + "/bare", GET_LUA % "", 64, 4, PAIRED_DURATION),
                lambda: wrk(base + "/soap", SOAP_LUA % (DRIVER_INFO, NS, "ReadDriverInfo", ""), 64, 4,
                            PAIRED_DURATION))
        if "slow-clients" in rows:
            slow = slow_clients(port)
        if "slow-bodies" in rows:
            slow_body = slow_clients(port, SLOW_BODY_HEAD, b"b" * 100000)
        if "slow-readers" in rows:
            slow_read = slow_clients(port, SLOW_READ_HEAD, b"", read=SLOW_READ, rcvbuf=SLOW_READ_BUFFER, settle=4.0,
                                     min_calls=SLOW_READ_CALLS)
        if "memory" in rows:
            first = soap_count(port, 1000)
            mem_1k = memory(port)
            rest = soap_count(port, 99000)
            mem_100k = memory(port)
            sent = first + rest
        # After the memory rows, which the floods' heap would disturb.
        if "flood-memory" in rows:
            floods = {(name, n): flood(port, head, unit, n) for name, head, unit in FLOODS for n in (1, 16)}
        if "stalled-bodies" in rows:
            stalls = {name: stalled(port, head) for name, head, _ in STALLED_HEADS}
        # Last: the cap's worth of answers of some 540 KB held at once would leave the heap
        # in a state of their own for the memory rows.
        if "non-readers" in rows:
            non_read_size = check_large_key(port)
            non_read = non_readers(port)
        # After the non-readers: the starvers' last requests keep the server busy after the
        # row, for clients that are gone.
        if "starvation" in rows:
            starve_size = check_large_key(port, STARVE_ID, STARVE_STATUS)
            starve = starvation(port, proc.pid)
    finally:
        stop_server(proc)
    # On a fresh server of its own: the other rows' connections leave threads behind.
    idle = run_idle_threads(run, server_exe, keys) if "idle-threads" in rows else None
    before = run_before(run, before_exe, keys, rows) if before_exe else {}

    checks = []

    def ratio(name, a, b, target=None):
        r = a["rps"] / b["rps"] if b["rps"] else 0.0
        if target is None:
            print("  %-58s %.3f" % (name, r))
            return
        checks.append(r >= target)
        print("  %-58s %.3f (target >= %.1f)" % (name, r, target))

    if "new-connections" in rows:
        print("New connection per request (wrk, Connection: close):")
        row("minimal Winsock server GET /, 16", results["min", 16])
        for clients in (1, 16):
            row("service GET /, %2d clients" % clients, results["get", clients])
        row("service ReadDriverInfo, 16 clients", results["rdi-new", 16])
        for i, (m, f, r) in enumerate(zip(min1_runs, floor1_runs, rdi1_runs)):
            row("minimal GET /, 1, round %d (%s)" % (i + 1, PAIRED_DURATION), m)
            row("ReadDriverInfo's floor, 1, round %d" % (i + 1), f)
            row("service ReadDriverInfo, 1, round %d" % (i + 1), r)
        min1 = {"rps": median([m["rps"] for m in min1_runs])}

        def ratios(tops, bottoms):
            return [t["rps"] / b["rps"] if b["rps"] else 0.0 for t, b in zip(tops, bottoms)]

        rdi1_ratios = ratios(rdi1_runs, floor1_runs)
        rdi1_ratio = median(rdi1_ratios)
        ratio("GET / / minimal (median of its rounds), 1 client", results["get", 1], min1, 0.5)
        checks.append(rdi1_ratio >= 0.9)
        print("  ReadDriverInfo / its floor, 1 client, median of %s: %.3f (target >= 0.9)"
              % (" ".join("%.3f" % r for r in rdi1_ratios), rdi1_ratio))
        print("  for comparison, without a target:")
        for name, tops, bottoms in (("ReadDriverInfo / minimal", rdi1_runs, min1_runs),
                                    ("its floor / minimal", floor1_runs, min1_runs)):
            values = ratios(tops, bottoms)
            print("    %s, 1 client, median of %s: %.3f" % (name, " ".join("%.3f" % r for r in values), median(values)))
        ratio("GET / / minimal, 16 clients", results["get", 16], results["min", 16], 0.5)
        ratio("ReadDriverInfo / minimal, 16 clients", results["rdi-new", 16], results["min", 16], 0.5)
        rdi1 = median([r["rps"] for r in rdi1_runs])
        more = results["get", 16]["rps"] > results["get", 1]["rps"] and results["rdi-new", 16]["rps"] > rdi1
        checks.append(more)
        print("  16 clients get more than 1 (ReadDriverInfo: the median of its rounds): %s" % ("yes" if more else "NO"))
    if "kept-alive" in rows or "p99" in rows:
        print("Kept alive (wrk):")
    if "kept-alive" in rows:
        row("bare responder, 8 connections", results["bare", 8])
        row("ReadDriverInfo, 8 connections", results["rdi", 8])
        for i, (c, k) in enumerate(zip(c2v_runs, keyfile_runs)):
            row("ReadC2V, 8 conn., round %d (%s)" % (i + 1, PAIRED_DURATION), c)
            row("bare + the key's 2 files, round %d" % (i + 1), k)
    if "p99" in rows:
        row("bare, 64 conn., warm-up (2 s)", results["bare-warmup", 64])
        row("RDI, 64 conn., warm-up (2 s)", results["rdi-warmup", 64])
        for i, (b, r) in enumerate(zip(bare64_runs, rdi64_runs)):
            row("bare, 64 conn., round %d (%s)" % (i + 1, PAIRED_DURATION), b)
            row("ReadDriverInfo, 64 conn., round %d" % (i + 1), r)
    if "kept-alive" in rows:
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
    if "p99" in rows:
        def tail(r):
            return r["p99_ms"] / r["p50_ms"] if r["p50_ms"] > 0 else float("inf")

        shape_ratios = [tail(r) / tail(b) if tail(b) > 0 else float("inf") for b, r in zip(bare64_runs, rdi64_runs)]
        shape = median(shape_ratios)
        checks.append(shape <= 1.1)
        print("  tail at 64 connections, p99 / p50: bare, median %.3f; ReadDriverInfo, median %.3f"
              % (median([tail(b) for b in bare64_runs]), median([tail(r) for r in rdi64_runs])))
        print("  p99 / p50 at 64 connections, ReadDriverInfo / bare, median of %s: %.3f (target <= 1.1)"
              % (" ".join("%.3f" % r for r in shape_ratios), shape))
        print("  for comparison, without a target (they follow each request's cost, not the tail):")
        for name, key in (("p99", "p99_ms"), ("p50", "p50_ms")):
            values = [r[key] / b[key] if b[key] > 0 else float("inf") for b, r in zip(bare64_runs, rdi64_runs)]
            print("    %s at 64 connections, ReadDriverInfo / bare, median of %s: %.3f"
                  % (name, " ".join("%.3f" % v for v in values), median(values)))

    def share_text(r, target=True):
        share = r["answered"] / r["calls"] if r["calls"] else 0.0
        if target:
            checks.append(share >= 0.95)
        gone = "%.1f s" % r["gone"] if r["gone"] is not None else "NOT within the wait"
        return ("a normal client got %d of %d answered: %.1f %% (%s), p50 %.1f ms (the same client on the idle "
                "server: p50 %.1f ms of %d calls); their connections gone after the row in 2 s + %s"
                % (r["answered"], r["calls"], share * 100, "target >= 95 %" if target else "no target",
                   median(r["durations"]) * 1000, median(r["idle"]) * 1000, len(r["idle"]), gone))

    def slow_row(title, r):
        print("%s; %s" % (title, share_text(r)))

    if "slow-clients" in rows:
        slow_row("Slow clients: 300 trickling connections (%d reconnects)" % slow["reconnects"], slow)
    if "slow-bodies" in rows:
        slow_row("Slow bodies: 300 connections trickling a 100000-byte POST body (%d reconnects)"
                 % slow_body["reconnects"], slow_body)
    if "slow-readers" in rows:
        slow_row("Slow readers: 300 connections pipelining %d GET /wsdl/IZoruNetLicenseInfo each and reading %d "
                 "bytes a second (%d reconnects, %.0f KiB read in all)"
                 % (SLOW_READ_REQUESTS, SLOW_READ, slow_read["reconnects"], slow_read["read"] / 1024), slow_read)
    if "non-readers" in rows:
        print("Non-readers: %d connections each ask ReadC2V for key %d/%d (a %d-byte status document) and never "
              "read, asking again when the server closes them; the normal client starts once %d of them have had "
              "an answer begin, after %.0f s at least and %.0f s at most:"
              % (NON_READERS, LARGE_KIND, LARGE_ID, LARGE_STATUS, NON_READ_CAP, NON_READ_SETTLE, NON_READ_SETTLE_MAX))
        measured = [("this build", server_exe, non_read_size, non_read, True)]
        if "non-readers" in before:
            measured.append(("before", before_exe, *before["non-readers"], False))
        for name, exe, size, r, targeted in measured:
            print("  %-10s %s, a %d-byte answer; the normal client started after %.1f s%s"
                  % (name, exe, size, r["settle"], "" if r["settled"] else ", the attackers NOT settled"))
            print("  %-10s %s; %d reconnects (%d after a close they saw, %d after one they did not)"
                  % ("", share_text(r, targeted), r["reconnects"], r["refused"], r["cut"]))
    if "starvation" in rows:
        print("Starvation: %d clients each ask ReadC2V for key %d/%d (a %d-byte status document), leave the answer "
              "unread %.0f s once it begins, reset and ask again, while a normal client calls ReadDriverInfo on a new connection "
              "every 0.1 s from %.0f s on for %.0f s:"
              % (STARVERS, LARGE_KIND, STARVE_ID, STARVE_STATUS, STARVE_HOLD, STARVE_SETTLE, STARVE_SECONDS))
        measured = [("this build", server_exe, starve_size, starve)]
        if "starvation" in before:
            measured.append(("before", before_exe, *before["starvation"]))
        for name, exe, size, r in measured:
            cpu = ("; the server's CPU meanwhile %.1f s, %.0f ms per request" % (r["cpu"], r["cpu"] * 1000 / r["asked"])
                   if r["cpu"] is not None and r["asked"] else "")
            print("  %-10s %s, a %d-byte answer; %d requests sent whole, answers seen begin: %s%s"
                  % (name, exe, size, r["asked"],
                     ", ".join("%s %d" % kv for kv in sorted(r["answers"].items())) or "none", cpu))
            print("  %-10s %s" % ("", share_text(r, False)))
    if "memory" in rows:
        key = committed_key(mem_1k)
        growth = (mem_100k[key] - mem_1k[key]) / mem_1k[key]
        growth_ws = (mem_100k["workingset"] - mem_1k["workingset"]) / mem_1k["workingset"]
        print("Memory after %d requests: committed %d, working set %d" % (first, mem_1k[key], mem_1k["workingset"]))
        print("Memory after %d requests: committed %d, working set %d" % (sent, mem_100k[key], mem_100k["workingset"]))
        print("Memory growth: committed %+.1f %% (target <= 10 %%), working set %+.1f %%" % (growth * 100, growth_ws * 100))
        checks.append(growth <= 0.10 and sent == 100000)
    if "flood-memory" in rows:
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
    if "stalled-bodies" in rows:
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
    if "idle-threads" in rows:
        fresh = idle["fresh"]
        key = "commit" if "commit" in fresh else committed_key(fresh)
        print("Idle threads: on a fresh server, %d connections come one after the other, each with a kept-alive GET "
              "/bare, and go, %d times; the server's threads, and its memory over the fresh server's: committed "
              "private memory (region by region), the pages touched (pagefile), the working set and the resident "
              "memory the host counts for the process:" % (IDLE_BURST, IDLE_BURSTS))

        def mem_text(m):
            rss = "%+7.1f MiB" % ((m["rss"] - fresh["rss"]) / MIB) if m["rss"] and fresh["rss"] else "not read"
            return ("threads %4d (%+4d), committed %+7.1f MiB, touched %+7.1f MiB, working set %+7.1f MiB, resident %s"
                    % (m["threads"], m["threads"] - fresh["threads"], (m[key] - fresh[key]) / MIB,
                       (m["pagefile"] - fresh["pagefile"]) / MIB, (m["workingset"] - fresh["workingset"]) / MIB, rss))

        def per_thread(m, name):
            added = m["threads"] - fresh["threads"]
            if added <= 0:
                return None
            rss = ("%.2f MiB" % ((m["rss"] - fresh["rss"]) / added / MIB)
                   if m["rss"] and fresh["rss"] else "not read")
            print("  %-32s per thread over the fresh server's: committed %.2f MiB, touched %.2f MiB, working set "
                  "%.2f MiB, resident %s"
                  % (name, (m[key] - fresh[key]) / added / MIB, (m["pagefile"] - fresh["pagefile"]) / added / MIB,
                     (m["workingset"] - fresh["workingset"]) / added / MIB, rss))
            return (m[key] - fresh[key]) / added

        print("  %-32s threads %4d, committed %7.1f MiB, touched %7.1f MiB, working set %7.1f MiB, resident %s"
              % ("fresh", fresh["threads"], fresh[key] / MIB, fresh["pagefile"] / MIB, fresh["workingset"] / MIB,
                 "%.1f MiB" % (fresh["rss"] / MIB) if fresh["rss"] else "not read"))
        for i in range(IDLE_BURSTS):
            gone = "%.1f s" % idle["gone"][i] if idle["gone"][i] is not None else "NOT within 30 s"
            print("  %-32s %s" % ("burst %d, %d of %d served" % (i + 1, idle["held"][i], IDLE_BURST),
                                  mem_text(idle["active"][i])))
            print("  %-32s %s" % ("burst %d gone (%s) + 2 s" % (i + 1, gone), mem_text(idle["after"][i])))
        per_thread(idle["active"][0], "while served (burst 1)")
        per_thread(idle["after"][-1], "idle after the last burst")
        print("  (the idle figures count the heap that the bursts' connections left to the server's heaps too)")
        # What a thread holds by itself: what the process gives back as the threads beyond the
        # kept ones end (their connections' buffers are freed whether their thread ends or not).
        given = []
        for i in range(IDLE_BURSTS):
            a, b = idle["active"][i], idle["after"][i]
            ended = a["threads"] - b["threads"]
            if ended <= 0:
                continue
            given.append((a[key] - b[key]) / ended)
            rss = "%.2f MiB" % ((a["rss"] - b["rss"]) / ended / MIB) if a["rss"] and b["rss"] else "not read"
            print("  %-32s per thread that ended: committed %.2f MiB, touched %.2f MiB, working set %.2f MiB, "
                  "resident %s (%d threads)"
                  % ("given back after burst %d" % (i + 1), (a[key] - b[key]) / ended / MIB,
                     (a["pagefile"] - b["pagefile"]) / ended / MIB, (a["workingset"] - b["workingset"]) / ended / MIB,
                     rss, ended))
        # The threads that stay wait in accept: at most MAX_IDLE_THREADS, of which the fresh server
        # had SPARE_THREADS.
        added = idle["after"][-1]["threads"] - fresh["threads"]
        met = (all(h == IDLE_BURST for h in idle["held"]) and 0 <= added <= MAX_IDLE_THREADS - SPARE_THREADS
               and len(given) == IDLE_BURSTS and max(given) <= THREAD_TARGET)
        checks.append(met)
        print("  threads kept after the bursts: %+d over the fresh server's %d spares (target <= %d: at most %d wait "
              "in accept); committed memory given back per thread that ended (target <= %.1f MiB): %s"
              % (added, SPARE_THREADS, MAX_IDLE_THREADS - SPARE_THREADS, MAX_IDLE_THREADS, THREAD_TARGET / MIB,
                 "met" if met else "NOT met"))
    print("bench time: %.0f s%s" % (time.time() - bench_start,
                                     "" if rows == set(ROWS) else ", rows run: " + ", ".join(r for r in ROWS if r in rows)))
    print("targets:", "met" if all(checks) else "NOT met")
    return 0


if __name__ == "__main__":
    sys.exit(main())
