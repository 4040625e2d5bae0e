#!/usr/bin/env bash
# Makes the throw-away PKI the accumulator tests use, in the directory given as the only argument.
#
#   ca/ca-cert.pem                    the test CA (the client's only trust anchor, the server's client CA)
#   server/cert.pem, server/key.pem   server certificate for IP 127.0.0.1 and DNS localhost, signed by the CA
#   other-name/cert.pem, key.pem      server certificate for other.invalid only, signed by the CA
#   rogue/ca-cert.pem                 another CA
#   rogue-server/cert.pem, key.pem    server certificate for 127.0.0.1, signed by the rogue CA
#   clients/good/identity.pem         client certificate and PKCS#8 key ("PRIVATE KEY")
#   clients/good/identity-key-first.pem  the same with the key block first
#   clients/rsa/identity.pem          client certificate and RSA key ("RSA PRIVATE KEY")
#   clients/ec/identity.pem           client certificate and SEC1 key ("EC PRIVATE KEY")
#   clients/chain/identity.pem        leaf signed by an intermediate, the intermediate, then the key
#   clients/rogue/identity.pem        client certificate signed by the rogue CA
#   bad/cert-only.pem, bad/key-only.pem, bad/not-pem.txt, bad/mismatched.pem,
#   bad/encrypted-pkcs8.pem, bad/encrypted-rsa.pem, bad/corrupt-cert.pem
set -euo pipefail

out=${1:?usage: make_test_pki.sh DIR}
mkdir -p "$out"
cd "$out"
mkdir -p ca server other-name rogue rogue-server clients/good clients/rsa clients/ec clients/chain clients/rogue bad

days=30
ec_key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null; }

make_ca() {  # dir subject
    ec_key "$1/ca-key.pem"
    openssl req -new -x509 -key "$1/ca-key.pem" -out "$1/ca-cert.pem" -days "$days" -subj "$2" \
        -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
}

sign() {  # key csr-subject out-cert ca-dir extensions
    local key=$1 subj=$2 cert=$3 cadir=$4 ext=$5
    openssl req -new -key "$key" -subj "$subj" -out "$cert.csr" 2>/dev/null
    printf '%b\n' "$ext" > "$cert.ext"
    openssl x509 -req -in "$cert.csr" -CA "$cadir/ca-cert.pem" -CAkey "$cadir/ca-key.pem" -CAcreateserial \
        -out "$cert" -days "$days" -extfile "$cert.ext" 2>/dev/null
    rm -f "$cert.csr" "$cert.ext"
}

server_ext='basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nextendedKeyUsage=serverAuth\nsubjectAltName=IP:127.0.0.1,DNS:localhost'
client_ext='basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nextendedKeyUsage=clientAuth'

make_ca ca "/CN=Accumulator Test CA"
make_ca rogue "/CN=Rogue Test CA"

ec_key server/key.pem
sign server/key.pem "/CN=127.0.0.1" server/cert.pem ca "$server_ext"

ec_key other-name/key.pem
sign other-name/key.pem "/CN=other.invalid" other-name/cert.pem ca \
    'basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\nsubjectAltName=DNS:other.invalid'

ec_key rogue-server/key.pem
sign rogue-server/key.pem "/CN=127.0.0.1" rogue-server/cert.pem rogue "$server_ext"

# Good client, PKCS#8 key.
ec_key clients/good/key.pem
sign clients/good/key.pem "/CN=test-client" clients/good/cert.pem ca "$client_ext"
cat clients/good/cert.pem clients/good/key.pem > clients/good/identity.pem
cat clients/good/key.pem clients/good/cert.pem > clients/good/identity-key-first.pem

# RSA client, traditional "RSA PRIVATE KEY".
openssl genrsa -traditional -out clients/rsa/key.pem 2048 2>/dev/null
sign clients/rsa/key.pem "/CN=test-client-rsa" clients/rsa/cert.pem ca "$client_ext"
cat clients/rsa/cert.pem clients/rsa/key.pem > clients/rsa/identity.pem

# EC client, SEC1 "EC PRIVATE KEY".
ec_key clients/ec/pkcs8.pem
openssl ec -in clients/ec/pkcs8.pem -out clients/ec/key.pem 2>/dev/null
sign clients/ec/key.pem "/CN=test-client-ec" clients/ec/cert.pem ca "$client_ext"
cat clients/ec/cert.pem clients/ec/key.pem > clients/ec/identity.pem

# Client under an intermediate CA: the server only knows the root, so the chain must be sent.
mkdir -p intermediate
ec_key intermediate/ca-key.pem
sign intermediate/ca-key.pem "/CN=Accumulator Test Intermediate" intermediate/ca-cert.pem ca \
    'basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign'
ec_key clients/chain/key.pem
sign clients/chain/key.pem "/CN=test-client-chain" clients/chain/cert.pem intermediate "$client_ext"
cat clients/chain/cert.pem intermediate/ca-cert.pem clients/chain/key.pem > clients/chain/identity.pem

ec_key clients/rogue/key.pem
sign clients/rogue/key.pem "/CN=rogue-client" clients/rogue/cert.pem rogue "$client_ext"
cat clients/rogue/cert.pem clients/rogue/key.pem > clients/rogue/identity.pem

# Files that must be refused.
cp clients/good/cert.pem bad/cert-only.pem
cp clients/good/key.pem bad/key-only.pem
printf 'this is not a certificate\n' > bad/not-pem.txt
cat clients/good/cert.pem server/key.pem > bad/mismatched.pem
openssl pkcs8 -topk8 -in clients/good/key.pem -v2 aes-256-cbc -passout pass:secret -out bad/enc-key.pem 2>/dev/null
cat clients/good/cert.pem bad/enc-key.pem > bad/encrypted-pkcs8.pem
openssl rsa -in clients/rsa/key.pem -aes256 -traditional -passout pass:secret -out bad/enc-rsa-key.pem 2>/dev/null
cat clients/rsa/cert.pem bad/enc-rsa-key.pem > bad/encrypted-rsa.pem
{ echo '-----BEGIN CERTIFICATE-----'; echo 'TUlJQm9vb29vb28='; echo '-----END CERTIFICATE-----'; } > bad/corrupt-cert.pem
rm -f bad/enc-key.pem bad/enc-rsa-key.pem
