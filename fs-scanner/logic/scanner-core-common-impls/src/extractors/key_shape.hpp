#pragma once
// Which of OpenSSL's key and parameter decoders could take a DER value at all, from the tags it opens
// with. Every structure those decoders read is a SEQUENCE whose first elements have fixed universal
// tags:
//   SubjectPublicKeyInfo   SEQUENCE { SEQUENCE { OBJECT IDENTIFIER, ... }, BIT STRING }  (d2i_*_PUBKEY)
//   RSAPrivateKey          SEQUENCE { INTEGER, INTEGER, ... }                           (d2i_RSAPrivateKey)
//   ECPrivateKey           SEQUENCE { INTEGER, OCTET STRING, ... }                      (d2i_ECPrivateKey)
//   DHParameter            SEQUENCE { INTEGER, INTEGER, INTEGER OPTIONAL }              (d2i_DHparams)
// A decoder is ruled out only where the framework's strict reader has read a tag that the structure
// cannot have there; whatever the strict reader cannot read (a BER length OpenSSL may take, a cut value)
// rules out nothing, so a refusal here is always one OpenSSL would make. Asking a decoder costs a key
// object, the global locks around it and an error on the queue; most DER values of a host (certificates,
// PKCS#8 keys, other structures) are ruled out for every decoder but their own.
//
// A SubjectPublicKeyInfo's algorithm rules out the public-key decoders of the other algorithms: they decode a
// key of any algorithm in full (an EC key's group and point included) before they find it is not of their
// type. They look the algorithm up by its identifier's content octets, which the strict reader reads as they
// do. Of all the identifiers OpenSSL knows, d2i_RSA_PUBKEY takes rsaEncryption, RSASSA-PSS and id-rsa
// (2.5.8.1.1), d2i_EC_PUBKEY id-ecPublicKey and SM2.

#include <cstdint>
#include <span>

namespace scanner_core_common_impls::extractors {

struct KeyShape {
    bool may_be_rsa_public_key_info = true;  // d2i_RSA_PUBKEY
    bool may_be_ec_public_key_info = true;   // d2i_EC_PUBKEY
    bool may_be_rsa_private_key = true;
    bool may_be_ec_private_key = true;
    bool may_be_dh_parameters = true;
};

KeyShape key_shape(std::span<const std::uint8_t> der);

}  // namespace scanner_core_common_impls::extractors
