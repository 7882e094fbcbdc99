#!/usr/bin/python3
"""Request framing of the HTTP server against h11, a reference HTTP/1.1 parser.

Starts the web test program given on the command line in its echo mode ("--zoru-echo": every
request is answered 200 with what the server made of it). Each case is the whole byte stream of
one connection. h11 reads it as a server would, answering each request so that pipelined ones
follow; the same bytes go to our server on one socket, whose sending side is then shut down, and
its answers are read until it closes.

What must hold: each request our server answers with 200 is the request h11 read at the same
position, with the same method, target, Host and body; so it never answers more requests than
h11 reads. Where our server is stricter and refuses what h11 takes (lines ended by LF alone,
blanks after a chunk size, a Host that is no host, ...), nothing is wrong: a request that one
reader sees and the other does not, or sees differently, is what smuggling a request needs.

The cases: hostile and unusual framing (the table of HttpFramingTests.cpp, each followed by a
probe request), valid pipelined streams, and a seeded run of byte mutations over those streams,
sent in pieces split anywhere. Exit code 0 when the property holds everywhere.
"""
import concurrent.futures
import random
import re
import socket
import subprocess
import sys
import threading
import time

import h11
import h11._events
import h11._readers

SEED = 1
MUTATED_CASES = 5000
WORKERS = 8
# Our server's deadlines are 2 s in echo mode; once its input has ended it closes at once.
CASE_TIMEOUT = 20.0

# Where h11 reads less than the grammar allows and our server reads more, on purpose, the
# reference is widened to the grammar, so that a request both should read is compared rather than
# reported. Each widening, and why our server reads that way:
#   - Empty lines (CR LF) before a request line: a server should skip at least one, since some
#     clients send one after a body; h11 takes an empty line for a request without a request
#     line. The reference skips them before each request.
#   - Blanks before the ";" of a chunk extension: the chunk-ext grammar has BWS there; h11 has
#     nothing between the size and the ";".
#   - Empty elements of the Transfer-Encoding list ("chunked," or ", chunked"): a list field's
#     recipient must ignore them; h11 takes only the exact value "chunked". The reference drops
#     them before h11 looks at the value.
#   - Repeated Content-Length values written with different leading zeros (2 beside 002): the
#     same decimal value, which a recipient may take as one length; h11 compares them as text.
#     The reference drops the leading zeros before h11 compares them.
h11._readers.chunk_header_re = re.compile(rb"(?P<chunk_size>[0-9A-Fa-f]{1,20})(?P<chunk_ext>[ \t]*;.*)?[ \t]*\r\n")
_h11_normalize_and_validate = h11._events.normalize_and_validate


def _widened_normalize_and_validate(headers, _parsed=False):
    if _parsed:
        widened = []
        for name, value in headers:
            lower = name.lower()
            if lower == b"transfer-encoding":
                value = b", ".join(e for e in (e.strip(b" \t") for e in value.split(b",")) if e)
            elif lower == b"content-length" and re.fullmatch(rb"[0-9]+", value):
                value = value.lstrip(b"0") or b"0"
            widened.append((name, value))
        headers = widened
    return _h11_normalize_and_validate(headers, _parsed=_parsed)


h11._events.normalize_and_validate = _widened_normalize_and_validate

CHUNKED = b"POST /c HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
SMUGGLED = b"GET /wsdl/IZoruNetLicenseInfo HTTP/1.1\r\nHost: x\r\n\r\n"
PROBE = b"GET /probe HTTP/1.1\r\nHost: p\r\nConnection: close\r\n\r\n"

# (name, bytes): each is followed by PROBE, as in HttpFramingTests.cpp.
FRAMING_TABLE = [
    ("empty lines before the request line", b"\r\n\r\nGET /a HTTP/1.1\r\nHost: h\r\n\r\n"),
    ("empty lines beyond the head limit", b"\r\n" * 10000 + b"GET /a HTTP/1.1\r\nHost: h\r\n\r\n"),
    ("chunk size padded with blanks", CHUNKED + b"1" + b" " * 16000 + b"\r\na\r\n0\r\n\r\n"),
    ("blanks before an extension beyond the head limit",
     CHUNKED + b"1" + b" " * 9000 + b";a\r\nx\r\n1" + b" " * 9000 + b";b\r\ny\r\n0\r\n\r\n"),
    ("leading zeros beyond the head limit", CHUNKED + b"0" * 17000 + b"1\r\nx\r\n0\r\n\r\n"),
    ("blanks around ; and =, quoted value", CHUNKED + b'3 ; a = b ;c="q \\" ;"\r\nabc\r\n000\r\n\r\n'),
    ("blank before the size", CHUNKED + b" 3\r\nabc\r\n0\r\n\r\n"),
    ("last chunk ended by LF alone, a request as trailer", CHUNKED + b"5\r\nhello\r\n0\r\n\n" + SMUGGLED),
    ("extension with a bare LF", CHUNKED + b"2;\nxx\r\n38\r\n0\r\n\r\n" + SMUGGLED),
    ("extension with a bare CR", CHUNKED + b"2;\rxx\r\n2\r\nab\r\n0\r\n\r\n"),
    ("extension with a NUL", CHUNKED + b"2;a\0b\r\nxy\r\n0\r\n\r\n"),
    ("extension without a name", CHUNKED + b"2;=x\r\nxy\r\n0\r\n\r\n"),
    ("unterminated quoted extension", CHUNKED + b'2;a="x\r\nxy\r\n0\r\n\r\n'),
    ("chunk data ended by LF alone", CHUNKED + b"2\r\nxy\n0\r\n\r\n"),
    ("trailer field", CHUNKED + b"2\r\nxy\r\n0\r\nX-T: 1\r\nY-T:\r\n\r\n"),
    ("trailer without a colon", CHUNKED + b"2\r\nxy\r\n0\r\nfoo\r\n\r\n"),
    ("trailer with a NUL", CHUNKED + b"2\r\nxy\r\n0\r\nX: a\0b\r\n\r\n"),
    ("request line as trailer", CHUNKED + b"2\r\nxy\r\n0\r\n" + SMUGGLED),
    ("folded trailer", CHUNKED + b"2\r\nxy\r\n0\r\nX: a\r\n b\r\n\r\n"),
    ("HTTP/1.1 without Host", b"GET /a HTTP/1.1\r\n\r\n"),
    ("two Host fields", b"GET /a HTTP/1.1\r\nHost: a\r\nHost: a\r\n\r\n"),
    ("Host that is no host", b"GET /a HTTP/1.1\r\nHost: a b\r\n\r\n"),
    ("Host with user information", b"GET /a HTTP/1.1\r\nHost: u@a\r\n\r\n"),
    ("Host with a port and an IPv6 literal", b"GET /a HTTP/1.1\r\nHost: [::1]:8080\r\n\r\n"),
    ("empty Host", b"GET /a HTTP/1.1\r\nHost:\r\n\r\n"),
    ("HTTP/1.0 without Host", b"GET /a HTTP/1.0\r\n\r\n"),
    ("Content-Length of letters", b"POST /a HTTP/1.1\r\nHost: h\r\nContent-Length: abcdefghijklmnopqrstuvwxyz\r\n\r\n"),
    ("Content-Length with leading zeros",
     b"POST /a HTTP/1.1\r\nHost: h\r\nContent-Length: 00000000000000000005\r\n\r\nhello"),
    ("Content-Length of 30 digits",
     b"POST /a HTTP/1.1\r\nHost: h\r\nContent-Length: 100000000000000000000000000000\r\n\r\n"),
    ("equal Content-Lengths written differently",
     b"POST /a HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\nContent-Length: 002\r\n\r\nab"),
    ("absolute-form target", b"GET http://x/wsdl/IZoruNetLicenseInfo?q=1 HTTP/1.1\r\nHost: other\r\n\r\n"),
    ("absolute-form target without a path", b"GET HTTPS://x:8080 HTTP/1.1\r\nHost: x:8080\r\n\r\n"),
    ("absolute-form POST", b"POST http://x/soap/IZoruNetLicenseInfo HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\nab"),
    ("absolute-form with user information", b"GET http://u@x/ HTTP/1.1\r\nHost: x\r\n\r\n"),
    ("absolute-form with an empty host", b"GET http:///wsdl HTTP/1.1\r\nHost: x\r\n\r\n"),
    ("CONNECT", b"CONNECT x:443 HTTP/1.1\r\nHost: x:443\r\n\r\n"),
]

# (name, bytes, number of requests): valid streams that both must read whole; the bases of the
# mutations.
PIPELINED = [
    ("GET, POST with a length, GET closing",
     b"GET /a?x=1 HTTP/1.1\r\nHost: h\r\n\r\n"
     b"POST /soap HTTP/1.1\r\nHost: h:51727\r\nContent-Type: text/xml\r\nContent-Length: 11\r\n\r\nhello world"
     b"GET /wsdl HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n", 3),
    ("chunked with extensions and a trailer, then a length",
     b"POST /c HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
     b"5;name=value\r\nhello\r\nA;q=\"a b\"\r\n0123456789\r\n0\r\nX-Trailer: t\r\n\r\n"
     b"POST /l HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\nabc"
     b"GET /end HTTP/1.1\r\nHost: h\r\n\r\n", 3),
    ("HEAD, Expect 100-continue, absolute form",
     b"HEAD /wsdl/IZoruNetLicenseInfo HTTP/1.1\r\nHost: h\r\n\r\n"
     b"POST /soap/IZoruNetLicenseInfo HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\nbody"
     b"GET http://auth:80/p/q?r=s HTTP/1.1\r\nHost: auth:80\r\n\r\n", 3),
    ("empty line after a body, chunks in both letter cases, HTTP/1.0 last",
     b"POST /a HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\n\r\nok\r\n"
     b"POST /b HTTP/1.1\r\nhost: h\r\ntransfer-encoding: Chunked\r\n\r\n"
     b"a\r\n0123456789\r\nF\r\n0123456789abcde\r\n00\r\n\r\n"
     b"GET /c HTTP/1.0\r\n\r\n", 3),
    ("bodies that look like requests and chunks",
     b"POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 51\r\n\r\n"
     b"GET /wsdl/IZoruNetLicenseInfo HTTP/1.1\r\nHost: x\r\n\r\n"
     b"POST /y HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
     b"7\r\n0\r\n\r\n\0\xff\r\n3\r\nGET\r\n0\r\n\r\n"
     b"GET /z HTTP/1.1\r\nHost: h\r\n\r\n", 3),
]

DELIMITERS = b"\r\n:;,= \t\""
# What a mutation inserts or puts in place of a byte: line ends and delimiters, blanks, NUL,
# digits of a size, a letter and a byte beyond ASCII.
TOKENS = [b"\r", b"\n", b"\r\n", b" ", b"\t", b"\0", b";", b"=", b'"', b"0", b"a", b"F", b":", b",", b"\xff"]


def reading(method, target, host, body):
    """What a request comes to: method, path, query, Host and body, as our server reports them.

    An absolute-form target is routed by its path and query, and its authority is the Host. The
    server reports path and query apart, so a target ended by an empty query ("/a?") reads as
    "/a" too."""
    m = re.fullmatch(rb"[Hh][Tt][Tt][Pp][Ss]?://([^/?#]*)(.*)", target, re.S)
    if m:
        host = m.group(1)
        target = m.group(2) if m.group(2).startswith(b"/") else b"/" + m.group(2)
    path, _, query = target.partition(b"?")
    return (method, path, query, host, bytes(body))


def h11_requests(data):
    """The requests h11 reads from a connection's bytes, up to a protocol error or the end, and
    what stopped it."""
    requests = []
    rest = data
    while True:
        while rest.startswith(b"\r\n"):
            rest = rest[2:]
        if not rest:
            return requests, "end of stream"
        conn = h11.Connection(h11.SERVER)
        conn.receive_data(rest)
        conn.receive_data(b"")
        current = None
        rest = None
        try:
            while rest is None:
                event = conn.next_event()
                if isinstance(event, h11.Request):
                    host = next((v for n, v in event.headers if n == b"host"), b"")
                    current = [event.method, event.target, host, bytearray()]
                elif isinstance(event, h11.Data):
                    current[3] += event.data
                elif isinstance(event, h11.EndOfMessage):
                    requests.append(reading(*current))
                    # Any answer lets the next request follow; not a 2xx, which would turn a
                    # CONNECT into a tunnel.
                    conn.send(h11.Response(status_code=404, headers=[(b"Content-Length", b"0")]))
                    conn.send(h11.EndOfMessage())
                    if conn.our_state is not h11.DONE or conn.their_state is not h11.DONE:
                        return requests, "connection closes"
                    conn.start_next_cycle()
                    if conn.trailing_data[0].startswith(b"\r\n"):
                        rest = conn.trailing_data[0]
                elif isinstance(event, h11.ConnectionClosed):
                    return requests, "end of stream"
                else:
                    return requests, "h11 stopped at %r" % (event,)
        except h11.RemoteProtocolError as e:
            return requests, "h11: %s" % e


def split_answers(raw):
    """Our server's final answers in order: (status, reading or None), and bytes left unread."""
    answers = []
    while raw:
        end = raw.find(b"\r\n\r\n")
        if end < 0:
            break
        lines = raw[:end].decode("latin-1").split("\r\n")
        parts = lines[0].split(" ")
        if len(parts) < 2 or not parts[0].startswith("HTTP/1.") or not parts[1].isdigit():
            break
        status = int(parts[1])
        headers = {}
        for line in lines[1:]:
            name, _, value = line.partition(":")
            headers[name.strip().lower()] = value.strip()
        raw = raw[end + 4:]
        if 100 <= status < 200:
            continue
        length = int(headers.get("content-length", "0"))
        raw = raw[length:]
        echo = None
        if status == 200 and "x-echo" in headers:
            fields = dict(line.split(b"=", 1) for line in bytes.fromhex(headers["x-echo"]).split(b"\n"))
            echo = (fields[b"method"], fields[b"path"], fields[b"query"], fields[b"host"],
                    bytes.fromhex(fields[b"body-hex"].decode("ascii")))
        answers.append((status, echo))
    return answers, raw


def exchange(port, data, splits):
    """Sends data on one connection, in pieces cut at splits, ends sending, and reads until the
    server closes; (answer bytes, closed in time)."""
    sock = socket.create_connection(("127.0.0.1", port), timeout=CASE_TIMEOUT)
    try:
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        bounds = [0] + list(splits) + [len(data)]
        try:
            for i in range(len(bounds) - 1):
                if i:
                    time.sleep(0.001)
                sock.sendall(data[bounds[i]:bounds[i + 1]])
            sock.shutdown(socket.SHUT_WR)
        except OSError:
            pass  # the server closed (after a refusal or a last request) before all was sent
        received = bytearray()
        deadline = time.monotonic() + CASE_TIMEOUT
        while True:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                return bytes(received), False
            sock.settimeout(remaining)
            try:
                chunk = sock.recv(65536)
            except (ConnectionResetError, BrokenPipeError):
                return bytes(received), True
            except socket.timeout:
                return bytes(received), False
            if not chunk:
                return bytes(received), True
            received += chunk
    finally:
        sock.close()


def run_case(port, case):
    name, data, splits, expected = case
    reference, stop = h11_requests(data)
    raw, closed = exchange(port, data, splits)
    answers, unread = split_answers(raw)
    problems = []
    if not closed:
        problems.append("the server did not close the connection within %g s" % CASE_TIMEOUT)
    if unread:
        problems.append("answer bytes that are no answer: %r" % unread[:200])
    for i, (status, echo) in enumerate(answers):
        if status != 200:
            continue
        if i >= len(reference):
            problems.append("answer %d is a 200 to a request h11 did not read: %r" % (i, echo))
        elif echo != reference[i]:
            problems.append("answer %d: our server read %r, h11 read %r" % (i, echo, reference[i]))
    ok_count = sum(1 for status, _ in answers if status == 200)
    if expected is not None and (len(reference) != expected or ok_count != expected):
        problems.append("a valid stream of %d requests: h11 read %d, our server answered %d with 200"
                        % (expected, len(reference), ok_count))
    return {
        "name": name, "data": data, "splits": splits, "reference": reference, "stop": stop,
        "answers": answers, "ok": ok_count, "problems": problems,
    }


def mutate(rng, data):
    data = bytearray(data)
    for _ in range(rng.choice((1, 1, 1, 2, 2, 3))):
        # Half of the edits go anywhere, half next to a delimiter (line ends, ":", ";", ",",
        # "=", blanks, quotes), where the two readers' grammars are decided.
        pos = rng.randrange(len(data) + 1)
        if rng.randrange(2):
            marks = [i for i, c in enumerate(data) if c in DELIMITERS]
            if marks:
                pos = rng.choice(marks) + rng.randrange(2)
        op = rng.randrange(3)
        if op == 0:
            data[pos:pos] = rng.choice(TOKENS)
        elif op == 1:
            del data[pos:pos + rng.randint(1, 3)]
        elif pos < len(data):
            data[pos:pos + 1] = rng.choice(TOKENS)
    splits = sorted(rng.sample(range(1, len(data)), min(rng.randrange(4), len(data) - 1))) if len(data) > 1 else []
    return bytes(data), splits


def cases():
    for name, data in FRAMING_TABLE:
        yield (name, data + PROBE, [], None)
    for name, data, count in PIPELINED:
        yield (name, data, [], count)
        # Every byte on its own: the server's reader resumes at each one.
        yield (name + ", byte by byte", data, list(range(1, len(data))), count)
    rng = random.Random(SEED)
    for n in range(MUTATED_CASES):
        name, data, _ = rng.choice(PIPELINED)
        mutated, splits = mutate(rng, data)
        yield ("mutation %d of %s" % (n, name), mutated, splits, None)


def start_server(cmd):
    proc = subprocess.Popen(cmd + ["--zoru-echo"], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    found = []

    def reader():
        for raw in proc.stdout:
            line = raw.decode("ascii", "replace").split()
            if len(line) == 2 and line[0] == "LISTENING":
                found.append(int(line[1]))
                break

    thread = threading.Thread(target=reader, daemon=True)
    thread.start()
    thread.join(60)
    if not found:
        proc.kill()
        proc.wait()
        raise SystemExit("the echo server did not start")
    return proc, found[0]


def main():
    if len(sys.argv) < 2:
        raise SystemExit("usage: h11_differential.py <tests_web> [wrapper args...]")
    started = time.monotonic()
    proc, port = start_server(sys.argv[1:])
    try:
        with concurrent.futures.ThreadPoolExecutor(WORKERS) as pool:
            results = list(pool.map(lambda c: run_case(port, c), cases()))
    finally:
        proc.stdin.close()
        try:
            proc.wait(timeout=60)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
    elapsed = time.monotonic() - started

    failures = [r for r in results if r["problems"]]
    stricter = sum(1 for r in results if r["ok"] < len(r["reference"]))
    print("h11 differential: %d cases (%d framing, %d pipelined, %d mutated with seed %d): h11 read %d requests, "
          "our server answered %d with 200; it read fewer in %d cases; %d mismatches; %.1f s"
          % (len(results), len(FRAMING_TABLE), 2 * len(PIPELINED), MUTATED_CASES, SEED,
             sum(len(r["reference"]) for r in results), sum(r["ok"] for r in results), stricter,
             len(failures), elapsed))
    # One example of each kind, the shortest: the kind is where h11 stopped, without the bytes.
    kinds = {}
    for r in failures:
        kinds.setdefault(re.sub(r":? ?bytearray\(.*", "", r["stop"]), []).append(r)
    for kind, group in kinds.items():
        r = min(group, key=lambda r: len(r["data"]))
        print("MISMATCH (%d cases where h11 stopped with: %s); the shortest, %s:" % (len(group), kind, r["name"]))
        print("  bytes:  %r" % r["data"])
        if r["splits"]:
            print("  sent in pieces cut at %r" % r["splits"])
        print("  h11:    %r (%s)" % (r["reference"], r["stop"]))
        print("  server: %r" % r["answers"])
        for p in r["problems"]:
            print("  " + p)
    if proc.returncode != 0:
        print("the echo server ended with exit code %d" % proc.returncode)
        return 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
