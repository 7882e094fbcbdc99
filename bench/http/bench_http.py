#!/usr/bin/python3
"""HTTP bench: wrk with 64 keep-alive connections for 10 s against ReadDriverInfo (SOAP through the
web module) and against a bare responder on the same server, in one server run; then the
server's memory after 10^3 and after 10^5 SOAP requests.

usage: bench_http.py WINE_SH PREFIX SERVER_EXE
Prints requests/s, p99 latency, their ratios and the memory growth, and compares them with the
targets (ratio >= 0.5, p99 <= 20 ms, memory growth <= 10 %). Loopback only.
"""
import http.client
import os
import re
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

ENVELOPE = (
    '<?xml version="1.0" encoding="utf-8"?>'
    '<soap-env:Envelope xmlns:soap-env="http://schemas.xmlsoap.org/soap/envelope/">'
    '<soap-env:Body><ns0:ReadDriverInfo xmlns:ns0="urn:Ixar_Interface-IZoruNetLicenseInfo"/>'
    "</soap-env:Body></soap-env:Envelope>"
)

SOAP_LUA = r"""
wrk.method = "POST"
wrk.body = [[%s]]
wrk.headers["Content-Type"] = "text/xml; charset=utf-8"
wrk.headers["SOAPAction"] = "\"urn:Ixar_Interface-IZoruNetLicenseInfo#ReadDriverInfo\""
function done(summary, latency, requests)
  io.write(string.format("non2xx=%%d\n", summary.errors.status))
end
"""

BARE_LUA = r"""
function done(summary, latency, requests)
  io.write(string.format("non2xx=%d\n", summary.errors.status))
end
"""

THREADS = 4
CONNECTIONS = 64
DURATION = "10s"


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
        raise SystemExit("bench server did not start")
    return proc, port[0]


def lua_file(text):
    f = tempfile.NamedTemporaryFile("w", suffix=".lua", delete=False)
    f.write(text)
    f.close()
    return f.name


def wrk(url, script, duration=DURATION, connections=CONNECTIONS, threads=THREADS):
    out = subprocess.run(
        ["wrk", "-t", str(threads), "-c", str(connections), "-d", duration, "--latency", "--timeout", "10s",
         "-s", script, url],
        check=True, capture_output=True, text=True).stdout
    rps = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    total = int(re.search(r"(\d+) requests in", out).group(1))
    p99 = re.search(r"^\s+99%\s+([\d.]+)(us|ms|s)\s*$", out, re.M)
    scale = {"us": 0.001, "ms": 1.0, "s": 1000.0}[p99.group(2)]
    errors = re.search(r"non2xx=(\d+)", out)
    socket_errors = re.search(r"Socket errors: (.*)", out)
    return {
        "rps": rps, "p99_ms": float(p99.group(1)) * scale, "requests": total,
        "bad": int(errors.group(1)) if errors else 0,
        "socket_errors": socket_errors.group(1) if socket_errors else "none", "raw": out,
    }


def memory(port):
    """The server's memory once the connections of the last phase have ended: the first query
    lets the server join their threads, the second one measures."""
    time.sleep(1.0)
    for _ in range(2):
        text = urllib.request.urlopen("http://127.0.0.1:%d/memory" % port, timeout=30).read().decode()
    return {k: int(v) for k, v in (p.split("=") for p in text.split())}


def soap_count(port, count, connections=4):
    """Sends `count` SOAP requests over a few keep-alive connections; returns how many answered 200."""
    per_connection = [count // connections + (1 if i < count % connections else 0) for i in range(connections)]
    answered = [0] * connections
    headers = {
        "Content-Type": "text/xml; charset=utf-8",
        "SOAPAction": '"urn:Ixar_Interface-IZoruNetLicenseInfo#ReadDriverInfo"',
    }
    body = ENVELOPE.encode("utf-8")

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


def main():
    proc, port = start_server(sys.argv[1:])
    base = "http://127.0.0.1:%d" % port
    try:
        # Memory: after 10^3 SOAP requests, then after 10^5 in all.
        first = soap_count(port, 1000)
        mem_1k = memory(port)
        rest = soap_count(port, 99000)
        mem_100k = memory(port)
        sent = first + rest

        bare_script = lua_file(BARE_LUA)
        soap_script = lua_file(SOAP_LUA % ENVELOPE)
        try:
            bare = wrk(base + "/bare", bare_script)
            soap = wrk(base + "/soap", soap_script)
        finally:
            os.unlink(bare_script)
            os.unlink(soap_script)
    finally:
        proc.stdin.close()
        try:
            proc.wait(timeout=60)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()

    ratio = soap["rps"] / bare["rps"]
    # Committed private memory; Wine leaves PrivateUsage at 0, PagefileUsage holds the same figure.
    key = "private" if mem_1k["private"] else "pagefile"
    growth = (mem_100k[key] - mem_1k[key]) / mem_1k[key]
    growth_ws = (mem_100k["workingset"] - mem_1k["workingset"]) / mem_1k["workingset"]
    print("wrk: %d threads, %d keep-alive connections, %s each" % (THREADS, CONNECTIONS, DURATION))
    print("bare responder : %10.1f req/s  p99 %7.2f ms  (%d requests, non-2xx %d, socket errors: %s)"
          % (bare["rps"], bare["p99_ms"], bare["requests"], bare["bad"], bare["socket_errors"]))
    print("ReadDriverInfo : %10.1f req/s  p99 %7.2f ms  (%d requests, non-2xx %d, socket errors: %s)"
          % (soap["rps"], soap["p99_ms"], soap["requests"], soap["bad"], soap["socket_errors"]))
    print("ratio ReadDriverInfo/bare req/s: %.3f (target >= 0.5)" % ratio)
    print("p99 ReadDriverInfo: %.2f ms (target <= 20 ms); p99 ratio bare/ReadDriverInfo: %.3f"
          % (soap["p99_ms"], bare["p99_ms"] / soap["p99_ms"] if soap["p99_ms"] else 0.0))
    print("memory after %d requests: committed %d, working set %d" % (first, mem_1k[key], mem_1k["workingset"]))
    print("memory after %d requests: committed %d, working set %d" % (sent, mem_100k[key], mem_100k["workingset"]))
    print("memory growth: committed %+.1f %% (target <= 10 %%), working set %+.1f %%" % (growth * 100, growth_ws * 100))
    ok = (ratio >= 0.5 and soap["p99_ms"] <= 20.0 and growth <= 0.10 and soap["bad"] == 0 and bare["bad"] == 0
          and sent == 100000)
    print("targets:", "met" if ok else "NOT met")
    return 0


if __name__ == "__main__":
    sys.exit(main())
