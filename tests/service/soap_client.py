"""Calls the service's two SOAP operations with zeep, as a client program on the network would,
or asks ReadC2V on a raw connection and never reads the answer, as a client that hangs would.

    soap_client.py BASE_URL driverinfo
    soap_client.py BASE_URL c2v KEYTYPE KEYID
    soap_client.py BASE_URL hold KEYTYPE KEYID BEGUN_FILE

driverinfo and c2v print the operation's result flag and out text and exit 0 when the flag is
true. hold sends the ReadC2V request, takes nothing off its socket and keeps the connection open
until it is killed; once more than 16 KiB of the answer wait unread in its socket it writes the
time (milliseconds since the epoch) into BEGUN_FILE, and it ends with 1 when the server closes
the connection before that.
"""
import fcntl
import os
import select
import socket
import struct
import sys
import termios
import time
from urllib.parse import urlsplit

NS = "urn:Ixar_Interface-IZoruNetLicenseInfo"
BEGUN = 16 * 1024


def unread(sock):
    """The bytes waiting in the socket, without taking them."""
    return struct.unpack("i", fcntl.ioctl(sock.fileno(), termios.FIONREAD, b"\0\0\0\0"))[0]


def hold(base, key_type, key_id, begun_file):
    url = urlsplit(base)
    body = ('<?xml version="1.0" encoding="utf-8"?>'
            '<soap-env:Envelope xmlns:soap-env="http://schemas.xmlsoap.org/soap/envelope/">'
            '<soap-env:Body><ns0:ReadC2V xmlns:ns0="%s"><KeyType>%d</KeyType><KeyID>%d</KeyID></ns0:ReadC2V>'
            '</soap-env:Body></soap-env:Envelope>' % (NS, key_type, key_id)).encode("utf-8")
    head = ("POST /soap HTTP/1.1\r\nHost: %s\r\nContent-Type: text/xml; charset=utf-8\r\n"
            "SOAPAction: \"%s#ReadC2V\"\r\nContent-Length: %d\r\n\r\n" % (url.netloc, NS, len(body)))
    sock = socket.create_connection((url.hostname, url.port))
    sock.sendall(head.encode("ascii") + body)
    while unread(sock) <= BEGUN:
        # Readable with nothing to read: the server has closed the connection.
        if select.select([sock], [], [], 0)[0] and unread(sock) == 0:
            return 1
        time.sleep(0.05)
    tmp = begun_file + ".tmp"
    with open(tmp, "w") as f:
        f.write("%d\n" % int(time.time() * 1000))
    os.replace(tmp, begun_file)
    while True:
        time.sleep(60)


def call(base, op, args):
    import zeep

    client = zeep.Client(base + "/wsdl/IZoruNetLicenseInfo")
    if op == "driverinfo":
        answer = client.service.ReadDriverInfo()
        ok, text = answer["return"], answer["Info"]
    else:
        answer = client.service.ReadC2V(int(args[0]), int(args[1]))
        ok, text = answer["return"], answer["C2V"]
    print("return:", ok)
    print(text)
    return 0 if ok else 1


def main():
    base, op = sys.argv[1], sys.argv[2]
    if op == "hold":
        return hold(base, int(sys.argv[3]), int(sys.argv[4]), sys.argv[5])
    return call(base, op, sys.argv[3:])


if __name__ == "__main__":
    sys.exit(main())
