#!/bin/sh
# Makes a throw-away test CA and a server certificate for 127.0.0.1 and localhost signed by it,
# for the PI Web API simulator and the clients that must verify it.
#
#   tools/make-test-certs.sh DIR   ->  DIR/ca.pem DIR/ca.key DIR/server.pem DIR/server.key
#
# EC P-256 keys keep it fast enough to run once per test; the certificates are valid for 30 days.
set -eu

if [ $# -ne 1 ]; then
  echo "usage: $0 DIR" >&2
  exit 2
fi
dir=$1
mkdir -p "$dir"
cd "$dir"
umask 077

# openssl chatters on stderr even when all is well: show it only when a step fails.
quietly() {
  if ! "$@" 2> openssl.err; then
    cat openssl.err >&2
    exit 1
  fi
}

cat > server.ext <<'EXT'
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = IP:127.0.0.1, DNS:localhost
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
EXT

quietly openssl req -x509 -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes \
  -keyout ca.key -out ca.pem -days 30 -subj "/CN=piwebsim test CA" \
  -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign"

quietly openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes \
  -keyout server.key -out server.csr -subj "/CN=127.0.0.1"

quietly openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -set_serial "0x$(openssl rand -hex 8)" \
  -days 30 -extfile server.ext -out server.pem

rm -f server.csr server.ext openssl.err
chmod 644 ca.pem server.pem
