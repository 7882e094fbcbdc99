#!/usr/bin/perl
# Calls the service through the stub that SOAP::Lite makes from the served WSDL, as a Perl
# client program would.
#
#   perl soaplite.pl BASE_URL CALL...
#
# A CALL is "driverinfo" or "c2v:KEYTYPE:KEYID", where KEYID "max" is the largest integer Perl
# holds (~0, an unsigned 64-bit value). For each call one line goes to standard output: the call
# with its KEYID as sent, then "true" or "false" and the string handed back in hex of its UTF-8
# bytes, or "FAULT" and the fault's text in hex.
use strict;
use warnings;
use Encode ();
use SOAP::Lite;

my ($base, @calls) = @ARGV;
my $service = SOAP::Lite->service("$base/wsdl/IZoruNetLicenseInfo");
$service->want_som(1);

sub hex_of { return unpack("H*", Encode::encode("UTF-8", $_[0])); }

for my $call (@calls) {
    my @parts = split /:/, $call;
    my ($som, $out);
    if ($parts[0] eq "driverinfo") {
        $som = eval { $service->ReadDriverInfo() };
        $out = "Info";
    } else {
        my $key_id = $parts[2] eq "max" ? ~0 : $parts[2];
        $call = "c2v:$parts[1]:$key_id";
        $som = eval { $service->ReadC2V($parts[1], $key_id) };
        $out = "C2V";
    }
    if (!defined $som) {
        print "$call FAULT ", hex_of($@ || "no answer"), "\n";
        next;
    }
    if ($som->fault) {
        print "$call FAULT ", hex_of($som->faultstring), "\n";
        next;
    }
    # What the stub hands its caller in list context: the result, then the out parameters.
    my ($flag, $text) = $som->paramsall;
    if (!defined $flag || !defined $text) {
        print "$call FAULT ", hex_of("missing values"), "\n";
        next;
    }
    my $flag_text = $flag eq "1" ? "true" : $flag eq "0" ? "false" : "?$flag";
    print "$call $flag_text ", hex_of($text), "\n";
}
