"""Calls the service's two SOAP operations with zeep, as a client program on the network would.

    soap_client.py BASE_URL driverinfo
    soap_client.py BASE_URL c2v KEYTYPE KEYID

Prints the operation's result flag and out text; exits 0 when the flag is true.
"""
import sys

import zeep


def main():
    base, op = sys.argv[1], sys.argv[2]
    client = zeep.Client(base + "/wsdl/IZoruNetLicenseInfo")
    if op == "driverinfo":
        answer = client.service.ReadDriverInfo()
        ok, text = answer["return"], answer["Info"]
    else:
        answer = client.service.ReadC2V(int(sys.argv[3]), int(sys.argv[4]))
        ok, text = answer["return"], answer["C2V"]
    print("return:", ok)
    print(text)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
