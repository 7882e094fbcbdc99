<?php
// Calls the service through PHP's SoapClient in WSDL mode, as a PHP client program would.
//
//   php soapclient.php BASE_URL CALL...
//
// A CALL is "driverinfo" or "c2v:KEYTYPE:KEYID", where KEYID "max" is the largest integer PHP
// holds (PHP_INT_MAX). For each call one line goes to standard output: the call with its
// KEYID as sent, then "true" or "false" and the string handed back in hex of its UTF-8 bytes,
// or "FAULT" and the fault's text in hex.

$base = $argv[1];
$client = new SoapClient($base . "/wsdl/IZoruNetLicenseInfo",
                         ["cache_wsdl" => WSDL_CACHE_NONE, "exceptions" => true, "connection_timeout" => 60]);

foreach (array_slice($argv, 2) as $call) {
    $parts = explode(":", $call);
    try {
        if ($parts[0] === "driverinfo") {
            $answer = $client->ReadDriverInfo();
            $flag = $answer["return"];
            $text = $answer["Info"];
        } else {
            $keyType = (int)$parts[1];
            $keyId = $parts[2] === "max" ? PHP_INT_MAX : (int)$parts[2];
            $call = "c2v:" . $keyType . ":" . $keyId;
            $answer = $client->ReadC2V($keyType, $keyId);
            $flag = $answer["return"];
            $text = $answer["C2V"];
        }
        if (!is_bool($flag) || !is_string($text)) {
            echo $call, " FAULT ", bin2hex("unexpected types: " . gettype($flag) . ", " . gettype($text)), "\n";
            continue;
        }
        echo $call, " ", $flag ? "true" : "false", " ", bin2hex($text), "\n";
    } catch (SoapFault $fault) {
        echo $call, " FAULT ", bin2hex($fault->getMessage()), "\n";
    }
}
