#!/usr/bin/python3
"""Interoperability check with a real SOAP client (python3-zeep).

Starts the test server program (the command line given to this script, followed by
"--zoru-serve"), reads the WSDL from it, calls ReadDriverInfo and ReadC2V through zeep and checks
that the strings arrive byte for byte, CR LF included. Exit code 0 on success.
"""
import subprocess
import sys
import threading

import zeep
import zeep.transports


def read_banner(proc, timeout):
    lines = []
    done = threading.Event()

    def reader():
        for raw in proc.stdout:
            line = raw.decode("ascii", "replace").strip()
            lines.append(line)
            if line == "READY":
                break
        done.set()

    threading.Thread(target=reader, daemon=True).start()
    if not done.wait(timeout):
        raise SystemExit("server did not start: %r" % lines)
    return lines


def main():
    cmd = sys.argv[1:] + ["--zoru-serve"]
    proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    failures = []
    try:
        banner = read_banner(proc, 120)
        port = None
        expected = {}
        for line in banner:
            parts = line.split(" ")
            if parts[0] == "LISTENING":
                port = int(parts[1])
            elif parts[0] == "EXPECT":
                expected[tuple(parts[1:-1])] = bytes.fromhex(parts[-1]).decode("utf-8")
        if port is None:
            raise SystemExit("no port in %r" % banner)

        url = "http://127.0.0.1:%d/wsdl/IZoruNetLicenseInfo" % port
        client = zeep.Client(url, transport=zeep.transports.Transport(timeout=30, operation_timeout=30))
        service = client.service

        result = service.ReadDriverInfo()
        want = expected[("ReadDriverInfo",)]
        if result["return"] is not True:
            failures.append("ReadDriverInfo return: %r" % (result["return"],))
        if result["Info"] != want:
            failures.append("ReadDriverInfo Info differs:\n got  %r\n want %r" % (result["Info"], want))

        result = service.ReadC2V(KeyType=5, KeyID=18446744073709551615)
        want = expected[("ReadC2V", "5", "18446744073709551615")]
        if result["return"] is not True:
            failures.append("ReadC2V return: %r" % (result["return"],))
        if result["C2V"] != want:
            failures.append("ReadC2V C2V differs:\n got  %r\n want %r" % (result["C2V"], want))
        if "\r\n" not in want:
            failures.append("the expected strings hold no CR LF; the check proves nothing")

        # A fault reaches the client as a fault.
        try:
            service.ReadC2V(KeyType=5, KeyID=-1)
            failures.append("ReadC2V with KeyID -1 did not fault")
        except zeep.exceptions.Fault as fault:
            if "KeyID" not in fault.message:
                failures.append("fault text: %r" % fault.message)
        except zeep.exceptions.ValidationError:
            pass  # zeep may refuse the value itself
    finally:
        try:
            proc.stdin.close()
            proc.wait(timeout=60)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
    for f in failures:
        print("FAIL:", f)
    if failures:
        return 1
    print("zeep interoperability: ReadDriverInfo and ReadC2V strings arrived byte for byte")
    return 0


if __name__ == "__main__":
    sys.exit(main())
