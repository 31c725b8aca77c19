#!/usr/bin/env bash
# Writes the seed corpus of the Authenticode fuzzer into corpus/authenticode:
# a minimal program of the version-resource corpus signed with throwaway keys
# (made here, then deleted) in the ways the reader distinguishes.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$here/corpus/authenticode
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"
for name in one two; do
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/$name.key" -out "$work/$name.crt" -days 30 \
    -subj "/CN=$name" -addext extendedKeyUsage=codeSigning 2>/dev/null
done
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/tsa.key" -out "$work/tsa.crt" -days 30 \
  -subj "/CN=tsa" -addext extendedKeyUsage=critical,timeStamping 2>/dev/null
# The largest program of the other corpus (the whole images are its largest files).
base=$(ls -S "$here"/corpus/pe_version/* | head -1)
sign() { osslsigncode sign -certs "$work/$1.crt" -key "$work/$1.key" "${@:2}" >/dev/null; }
sign one -in "$base" -out "$out/signed-sha256.exe"
sign one -h sha1 -in "$base" -out "$out/signed-sha1.exe"
sign two -nest -in "$out/signed-sha256.exe" -out "$out/nested.exe"
sign one -TSA-certs "$work/tsa.crt" -TSA-key "$work/tsa.key" -in "$base" -out "$out/timestamped.exe"
sign one -ac "$work/two.crt" -in "$base" -out "$out/carried.exe"
ls -la "$out"
