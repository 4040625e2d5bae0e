#!/usr/bin/python3
"""Malformed key blocks for run_block_bench.sh, made from the blocks openssl wrote into the material
directory (so every form shares its key with a tool-made block):

  ed25519_null_params, ed25519_extra_id     PKCS#8 whose AlgorithmIdentifier has NULL, or id-Ed25519
                                            once more, as parameters
  ed25519_key31, ed25519_key33              PKCS#8 whose inner OCTET STRING holds 31 or 33 octets
  ed25519_attributes                        PKCS#8 version 0 with attributes (a friendlyName)
  ed25519_v1                                version 1 without the public key
  ed25519_v0_pub                            version 0 with the [1] public key
  ed25519_v2, ed25519_v2_attributes         RFC 5958 version 2: version 1 and the [1] public key, the
                                            second with attributes too
  ed25519_v2_explicit                       the same with the [1] tagged explicitly, as ring writes it
  ed25519_pub_null_params                   SubjectPublicKeyInfo with NULL parameters
  ed25519_pub_key31, ed25519_pub_key33      SubjectPublicKeyInfo of 31 or 33 key octets
  ed25519_pub_unused_bits                   SubjectPublicKeyInfo whose BIT STRING says 7 unused bits
  rsa_pkcs8_v2, ec_pkcs8_v2                 RSA and EC PKCS#8 as version 2 with the public key
  rsa_pkcs1_pub                             the RSA key's PKCS#1 RSAPublicKey, "RSA PUBLIC KEY"
  integer_pairs                             COPIES RSAPublicKeys, each of another modulus (odd, not
                                            prime), under "PUBLIC KEY" as some writers label them: only
                                            a test of the numbers tells each from DH parameters
  <kind>_cut, <kind>_flip                   for every key kind: COPIES blocks of the kind's DER, each
                                            cut short at another length, or with another one of its
                                            bits flipped (spread evenly over the value), under the
                                            block's own label

Usage: make_malformed_blocks.py <material directory> <copies>   (run_block_bench.sh calls it)."""
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent /
                       "fs-scanner/logic/scanner-core-common-impls/tests/extractors/fixtures/keys"))
from make_handmade import ec_public_point, pem, pem_body, pkcs8_v2, read, seq, tlv  # noqa: E402

material = Path(sys.argv[1])
copies = int(sys.argv[2])

ED25519 = bytes([0x06, 0x03, 0x2B, 0x65, 0x70])
FRIENDLY_NAME = bytes([0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x14])
DAMAGED_KINDS = ("rsa_pub", "rsa_pkcs1", "rsa_pkcs8", "ec_pub", "ec_sec1", "ec_pkcs8", "ed25519_priv",
                 "ed25519_pub", "enc_pkcs8", "dh_params", "ec_params")


def elements(value):
    """The whole encodings of the elements of the DER SEQUENCE `value`."""
    (_, content, _), = read(value)
    return [whole for _, _, whole in read(content)]


def read_pem(kind):
    """The label and the DER of the one block of the material file of `kind`."""
    path = material / (kind + ".pem")
    first = path.read_text().splitlines()[0]
    return first[len("-----BEGIN "):-len("-----")], pem_body(path)


def write(kind, label, ders):
    (material / (kind + ".pem")).write_text("".join(pem(label, der) for der in ders))


# ---- forms naming id-Ed25519 --------------------------------------------------------------------
_, private = read_pem("ed25519_priv")
_, public = read_pem("ed25519_pub")
version0, algorithm, key = elements(private)
public_key = public[-32:]
attributes = tlv(0xA0, seq(FRIENDLY_NAME, tlv(0x31, tlv(0x1E, "bench".encode("utf-16-be")))))
version1 = tlv(0x02, b"\x01")
public_field = tlv(0x81, b"\x00" + public_key)
seed = key[-32:]

for kind, der in (
        ("ed25519_null_params", seq(version0, seq(ED25519, tlv(0x05, b"")), key)),
        ("ed25519_extra_id", seq(version0, seq(ED25519, ED25519), key)),
        ("ed25519_key31", seq(version0, algorithm, tlv(0x04, tlv(0x04, seed[:31])))),
        ("ed25519_key33", seq(version0, algorithm, tlv(0x04, tlv(0x04, seed + b"\x00")))),
        ("ed25519_attributes", seq(version0, algorithm, key, attributes)),
        ("ed25519_v1", seq(version1, algorithm, key)),
        ("ed25519_v0_pub", seq(version0, algorithm, key, public_field)),
        ("ed25519_v2", pkcs8_v2(private, public_key)),
        ("ed25519_v2_explicit", pkcs8_v2(private, public_key, explicit=True)),
        ("ed25519_v2_attributes", seq(version1, algorithm, key, attributes, public_field))):
    write(kind, "PRIVATE KEY", [der])

for kind, der in (
        ("ed25519_pub_null_params", seq(seq(ED25519, tlv(0x05, b"")), tlv(0x03, b"\x00" + public_key))),
        ("ed25519_pub_key31", seq(seq(ED25519), tlv(0x03, b"\x00" + public_key[:31]))),
        ("ed25519_pub_key33", seq(seq(ED25519), tlv(0x03, b"\x00" + public_key + b"\x00"))),
        ("ed25519_pub_unused_bits", seq(seq(ED25519), tlv(0x03, b"\x07" + public_key)))):
    write(kind, "PUBLIC KEY", [der])

# ---- RSA and EC keys as version 2 ---------------------------------------------------------------
label, rsa = read_pem("rsa_pkcs8")
(_, spki, _), = read(read_pem("rsa_pub")[1])
write("rsa_pkcs8_v2", label, [pkcs8_v2(rsa, read(spki)[1][1][1:])])
label, ec = read_pem("ec_pkcs8")
write("ec_pkcs8_v2", label, [pkcs8_v2(ec, ec_public_point(ec))])

# ---- PKCS#1 RSA public keys, under their label and under another -------------------------------
rsa_public = read(spki)[1][1][1:]
write("rsa_pkcs1_pub", "RSA PUBLIC KEY", [rsa_public])
(_, numbers, _), = read(rsa_public)
(_, modulus, _), (_, _, exponent) = read(numbers)
pairs = []
for k in range(1, copies + 1):
    other = bytearray(modulus)
    other[-2] ^= k & 0xFF
    other[-3] ^= k >> 8
    pairs.append(seq(tlv(0x02, bytes(other)), exponent))
write("integer_pairs", "PUBLIC KEY", pairs)

# ---- every key kind cut short and bit-flipped ---------------------------------------------------
for kind in DAMAGED_KINDS:
    label, der = read_pem(kind)
    lengths = [1 + i * (len(der) - 1) // copies for i in range(copies)]
    write(kind + "_cut", label, [der[:n] for n in lengths])
    bits = 8 * len(der)
    flipped = []
    for i in range(copies):
        at = i * bits // copies if copies < bits else i % bits
        damaged = bytearray(der)
        damaged[at // 8] ^= 0x80 >> (at % 8)
        flipped.append(bytes(damaged))
    write(kind + "_flip", label, flipped)
