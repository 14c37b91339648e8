#!/bin/sh
# Makes a throw-away test CA and server certificates in the directory given;
# the server's certificate names the host names given after it too.
# Nothing here is ever trusted outside the test builds that name ca.pem.
set -eu
dir=$1
shift
more=""
for name in "$@"; do more="$more,DNS:$name"; done
# The expired certificate needs OpenSSL: the LibreSSL openssl that macOS ships
# refuses "-days -1". On macOS the set-up installs Homebrew's openssl@3.
openssl=openssl
if [ "$(uname -s)" = Darwin ] && command -v brew >/dev/null 2>&1; then
  prefix=$(brew --prefix openssl@3 2>/dev/null || true)
  if [ -n "$prefix" ] && [ -x "$prefix/bin/openssl" ]; then openssl=$prefix/bin/openssl; fi
fi
case "$("$openssl" version)" in
LibreSSL*)
  echo "make-test-certs.sh needs OpenSSL, not LibreSSL: brew install openssl@3" >&2
  exit 1 ;;
esac
mkdir -p "$dir"
cd "$dir"
rm -f ./*.pem ./*.key ./*.srl ./*.csr ./*.ext

key() { "$openssl" genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null; }

key ca.key
"$openssl" req -x509 -new -key ca.key -sha256 -days 3650 -subj "/CN=zevadaz test CA" -out ca.pem

# server certificate signed by the test CA: $1 name, $2 subjectAltName, $3 extra x509 options
issue() {
  key "$1.key"
  "$openssl" req -new -key "$1.key" -subj "/CN=$1" -out "$1.csr"
  printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\n' "$2" > "$1.ext"
  # shellcheck disable=SC2086
  "$openssl" x509 -req -in "$1.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -sha256 \
    -extfile "$1.ext" ${3:-} -out "$1.pem" 2>/dev/null
}

# The organisation's servers too, which test builds reach at 127.0.0.1.
issue server "IP:127.0.0.1,DNS:localhost,DNS:login.radod.test,DNS:dashboard.radod.test,DNS:login.radod.example,DNS:dashboard.radod.example,DNS:intranet.radod.test,DNS:intranet.radod.example$more" "-days 3650"
issue otherhost "DNS:other.example" "-days 3650"
# Its validity ended a day before it was made.
issue expired "IP:127.0.0.1,DNS:localhost" "-days -1"

# A certificate that is valid in every way but its name's issuer: a second CA.
key stranger-ca.key
"$openssl" req -x509 -new -key stranger-ca.key -sha256 -days 3650 -subj "/CN=stranger CA" -out stranger-ca.pem
key stranger.key
"$openssl" req -new -key stranger.key -subj "/CN=stranger" -out stranger.csr
printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\n' > stranger.ext
"$openssl" x509 -req -in stranger.csr -CA stranger-ca.pem -CAkey stranger-ca.key -CAcreateserial -sha256 \
  -extfile stranger.ext -days 3650 -out stranger.pem 2>/dev/null
rm -f ./*.csr ./*.ext ./*.srl
