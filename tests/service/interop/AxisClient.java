// Calls the service through the stubs that Apache Axis's WSDL2Java made from the served WSDL
// (package zoru.interop.stubs), as a Java client program would.
//
//   java AxisClient BASE_URL CALL...
//
// A CALL is "driverinfo" or "c2v:KEYTYPE:KEYID", where KEYID "max" is the largest value of the
// stub's type for the key identifier (UnsignedLong, 2^64-1). For each call one line goes to
// standard output: the call with its KEYID as sent, then "true" or "false" and the string handed
// back in hex of its UTF-8 bytes, or "FAULT" and the fault's text in hex.

import java.nio.charset.StandardCharsets;

import javax.xml.rpc.holders.BooleanHolder;
import javax.xml.rpc.holders.StringHolder;

import org.apache.axis.types.UnsignedLong;
import org.apache.axis.types.UnsignedShort;

import zoru.interop.stubs.IZoruNetLicenseInfo;
import zoru.interop.stubs.IZoruNetLicenseInfoserviceLocator;

public final class AxisClient {
  private static String hex(String s) {
    StringBuilder b = new StringBuilder();
    for (byte c : s.getBytes(StandardCharsets.UTF_8)) b.append(String.format("%02x", c & 0xff));
    return b.toString();
  }

  public static void main(String[] args) throws Exception {
    IZoruNetLicenseInfoserviceLocator locator = new IZoruNetLicenseInfoserviceLocator();
    // The port's address is the one the WSDL names, which the service derives from the URL
    // the WSDL was asked with.
    IZoruNetLicenseInfo port = locator.getIZoruNetLicenseInfoPort();
    for (int i = 1; i < args.length; i++) {
      String call = args[i];
      String[] parts = call.split(":");
      BooleanHolder flag = new BooleanHolder();
      StringHolder text = new StringHolder();
      try {
        if (parts[0].equals("driverinfo")) {
          port.readDriverInfo(flag, text);
        } else {
          UnsignedLong keyId = new UnsignedLong(parts[2].equals("max") ? "18446744073709551615" : parts[2]);
          call = "c2v:" + parts[1] + ":" + keyId;
          port.readC2V(new UnsignedShort(parts[1]), keyId, flag, text);
        }
        if (text.value == null) {
          System.out.println(call + " FAULT " + hex("no string handed back"));
          continue;
        }
        System.out.println(call + " " + flag.value + " " + hex(text.value));
      } catch (java.rmi.RemoteException e) {
        System.out.println(call + " FAULT " + hex(String.valueOf(e.getMessage())));
      }
    }
  }
}
