#!/bin/sh
# Installs, with apt-get, what building, testing and running need on a fresh Debian 12 machine.
# Installs only what is missing. Never installs wine32: the kernel of these machines starts with
# 32-bit emulation off and runs no 32-bit program, so 32-bit Wine cannot run here (and installing
# wine32:i386 would bring in the i386 architecture and upgrade many amd64 packages).
set -eu
# python3-xmlschema brings the WSDL 1.1 schema and its SOAP binding's, against which the web tests
# validate the WSDL; Java (Axis), PHP and Perl are the SOAP clients of the end-to-end test.
packages="cmake ninja-build g++ clang llvm libclang-rt-14-dev mingw-w64 wine wine64 googletest libpugixml-dev
  libxml2-dev python3 python3-zeep python3-suds python3-h11 python3-xmlschema curl wrk ca-certificates procps
  openjdk-17-jdk-headless libaxis-java libwsdl4j-java php-cli php-soap libsoap-lite-perl"
missing=""
for p in $packages; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done
if [ -n "$missing" ]; then
  echo "Installing:$missing"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  # shellcheck disable=SC2086
  apt-get install -y -qq --no-install-recommends $missing >/dev/null
fi
