#!/usr/bin/python3
"""Calls the running service through the SOAP client stacks of three more languages, as client
programs written in them would, and compares what each hands its caller with the service's own
answer:

- Java: Apache Axis 1.x, with the stubs its WSDL2Java makes from the served WSDL, compiled;
- PHP: SoapClient in WSDL mode;
- Perl: the stub SOAP::Lite makes from the served WSDL.

    clients.py BASE_URL KEY_FOLDER WORK_DIR

The keys of keys/ beside this script, and a large one made here, are copied into KEY_FOLDER,
the running service's key store, which reads its files anew for every request. WORK_DIR takes
the generated and compiled stubs. The service's own answer to each call is fetched with a plain
HTTP POST and read with Python's XML parser; every client must hand its caller the same flag and
the same string, to the character. Exit code 0 when all of them do.
"""
import http.client
import os
import shutil
import subprocess
import sys
import time
import xml.etree.ElementTree as ET
from urllib.parse import urlsplit

HERE = os.path.dirname(os.path.abspath(__file__))
NS = "urn:Ixar_Interface-IZoruNetLicenseInfo"
ENV = "http://schemas.xmlsoap.org/soap/envelope/"
U64_MAX = 2**64 - 1
I64_MAX = 2**63 - 1

# A large key: a status document of some 600 KB whose text mixes ASCII, characters of two and
# three bytes in UTF-8, and markup characters that travel escaped.
LARGE_KIND, LARGE_ID = 2, 8080
LARGE_LINE = "      <line>0123456789 abcdef &amp; &lt;tag&gt; Grüße € 株式 ｚ &quot;q&quot;</line>\n"

# The calls every client makes: the call, the flag the service answers, and a text that its
# string holds, which shows that the call reached the key it names. "max" stands for the largest
# key identifier the client's language holds.
CASES = [
    ("driverinfo", True, '<netservice version="'),
    ("c2v:3:4242", True, "Soci\u00e9t\u00e9 G\u00e9n\u00e9rale"),  # a status document in code page 1252
    ("c2v:1:31415", True, "\u03a9\u03bc\u03ad\u03b3\u03b1 \u0401\u0436 \u682a\u5f0f\u4f1a\u793e\u30be\u30eb"),
    ("c2v:%d:%d" % (LARGE_KIND, LARGE_ID), True, 'id="%d"' % LARGE_ID),
    ("c2v:5:0", True, '<key id="0" kind="5"'),
    ("c2v:5:max", True, '<key id="{max}" kind="5"'),
    ("c2v:4:66", False, "Exception EXmlException:"),  # a status document that is not well-formed
    ("c2v:2:5", False, "Error reading info."),  # no such key
    ("c2v:65535:1", False, "Error reading info."),  # a kind that is not served
]

CLASSPATH = ":".join("/usr/share/java/%s.jar" % j for j in (
    "axis", "jaxrpc", "saaj", "wsdl4j", "commons-discovery", "commons-logging", "javax.activation", "javax.mail"))


def make_large_key(folder):
    head = ('<?xml version="1.0" encoding="utf-8"?>\n<keystatus>\n  <key id="%d" kind="%d" location="local">\n'
            '    <memory size="65536">\n' % (LARGE_ID, LARGE_KIND))
    tail = "    </memory>\n  </key>\n</keystatus>\n"
    base = os.path.join(folder, "%d_%d" % (LARGE_KIND, LARGE_ID))
    with open(base + ".c2v", "w", encoding="utf-8", newline="\r\n") as f:
        f.write(head + LARGE_LINE * (600 * 1000 // len(LARGE_LINE.encode("utf-8"))) + tail)
    with open(base + ".ini", "w", encoding="utf-8") as f:
        f.write("; Network key of kind 2 with a status document of some 600 KB.\n[Key]\nKeyType=2\nLocation=local\n"
                "VersionMajor=6\nVersionMinor=1\nHWVersionMajor=3\nHWVersionMinor=1\nNetType=3\nUserNumber=80\n"
                "KeyNumber=80\nProductionDate=2024-08-08 08:08:08\n")


def raw_answer(base, call):
    """The service's answer to a call, sent as a plain HTTP POST: (flag, string)."""
    parts = call.split(":")
    if parts[0] == "driverinfo":
        op, params, out = "ReadDriverInfo", "", "Info"
    else:
        op, out = "ReadC2V", "C2V"
        params = "<KeyType>%s</KeyType><KeyID>%s</KeyID>" % (parts[1], parts[2])
    body = ('<?xml version="1.0" encoding="utf-8"?><env:Envelope xmlns:env="%s"><env:Body>'
            '<m:%s xmlns:m="%s">%s</m:%s></env:Body></env:Envelope>' % (ENV, op, NS, params, op)).encode("utf-8")
    url = urlsplit(base)
    conn = http.client.HTTPConnection(url.hostname, url.port, timeout=120)
    conn.request("POST", "/soap/IZoruNetLicenseInfo", body,
                 {"Content-Type": "text/xml; charset=utf-8", "SOAPAction": '"%s#%s"' % (NS, op)})
    answer = conn.getresponse()
    data = answer.read()
    conn.close()
    if answer.status != 200:
        raise RuntimeError("%s: HTTP %d: %r" % (call, answer.status, data[:300]))
    response = ET.fromstring(data).find("{%s}Body" % ENV)[0]
    values = {child.tag.rpartition("}")[2]: child for child in response}
    flag = values["return"].text.strip()
    if flag not in ("true", "false") or len(values[out]):
        raise RuntimeError("%s: unexpected answer %r" % (call, data[:300]))
    return flag == "true", values[out].text or ""


def build_axis(base, work):
    """Makes the Java stubs from the served WSDL and compiles them with the client."""
    src, classes = os.path.join(work, "axis-src"), os.path.join(work, "axis-classes")
    for d in (src, classes):
        shutil.rmtree(d, ignore_errors=True)
        os.makedirs(d)
    subprocess.run(["java", "-cp", CLASSPATH, "org.apache.axis.wsdl.WSDL2Java", "-o", src, "-p", "zoru.interop.stubs",
                    base + "/wsdl/IZoruNetLicenseInfo"], check=True, timeout=300)
    stubs = [os.path.join(src, "zoru", "interop", "stubs", f)
             for f in sorted(os.listdir(os.path.join(src, "zoru", "interop", "stubs")))]
    subprocess.run(["javac", "-encoding", "UTF-8", "-nowarn", "-d", classes, "-cp", CLASSPATH] + stubs +
                   [os.path.join(HERE, "AxisClient.java")], check=True, timeout=300)
    return ["java", "-cp", classes + ":" + CLASSPATH, "AxisClient"]


def main():
    base, keys, work = sys.argv[1], sys.argv[2], sys.argv[3]
    os.makedirs(work, exist_ok=True)
    for name in os.listdir(os.path.join(HERE, "keys")):
        shutil.copyfile(os.path.join(HERE, "keys", name), os.path.join(keys, name))
    make_large_key(keys)

    failures = []
    raw = {}

    def service_answer(call):
        if call not in raw:
            raw[call] = raw_answer(base, call)
        return raw[call]

    clients = [("Axis", None, U64_MAX),
               ("PHP SoapClient", ["php", os.path.join(HERE, "soapclient.php")], I64_MAX),
               ("Perl SOAP::Lite", ["perl", os.path.join(HERE, "soaplite.pl")], U64_MAX)]
    calls = [c for c, _, _ in CASES]
    for name, command, largest in clients:
        began = time.monotonic()
        try:
            if command is None:
                command = build_axis(base, work)
            run = subprocess.run(command + [base] + calls, stdout=subprocess.PIPE, timeout=600)
            print("%s: %d calls in %.1f s%s" % (name, len(calls), time.monotonic() - began,
                                                " (with its stubs made and compiled)" if name == "Axis" else ""))
        except (subprocess.SubprocessError, OSError) as e:
            failures.append("%s: %s" % (name, e))
            continue
        lines = run.stdout.decode("ascii", "replace").splitlines()
        if run.returncode != 0 or len(lines) != len(CASES):
            failures.append("%s: exit code %d, %d lines for %d calls" % (name, run.returncode, len(lines), len(CASES)))
            continue
        for (call, want_flag, marker), line in zip(CASES, lines):
            want_call = call.replace("max", str(largest))
            sent, flag, text = (line.split(" ") + ["", ""])[:3]
            if sent != want_call:
                failures.append("%s: sent %s for %s" % (name, sent, want_call))
                continue
            if flag == "FAULT":
                failures.append("%s: %s: fault %r" % (name, sent, bytes.fromhex(text).decode("utf-8", "replace")))
                continue
            service_flag, service_text = service_answer(sent)
            marker = marker.replace("{max}", str(largest))
            if service_flag != want_flag or marker not in service_text:
                wrong = "%s: the service answers %s, %r... (expected %s with %r)" % (
                    sent, service_flag, service_text[:200], want_flag, marker)
                if wrong not in failures:
                    failures.append(wrong)
                continue
            got = bytes.fromhex(text).decode("utf-8", "surrogateescape")
            if flag != ("true" if service_flag else "false"):
                failures.append("%s: %s: flag %s, the service answered %s" % (name, sent, flag, service_flag))
            elif got != service_text:
                at = next((i for i, (a, b) in enumerate(zip(got, service_text)) if a != b),
                          min(len(got), len(service_text)))
                failures.append("%s: %s: the string differs from the service's at character %d of %d/%d:\n got  %r\n"
                                " want %r" % (name, sent, at, len(got), len(service_text), got[max(0, at - 20):at + 40],
                                              service_text[max(0, at - 20):at + 40]))
            else:
                print("ok: %s: %s: %s and %d characters, as the service answered" % (name, sent, flag, len(got)))
    # The strings hold line ends as CR LF, which travel as character references: a client that
    # loses the CR differs.
    if raw and not any("\r\n" in text for _, text in raw.values()):
        failures.append("no answer holds a CR LF; the comparisons prove less than they should")
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
