#pragma once
// Module `network_metadata`: the conversion of Zeek's raw records (zeek_records.hpp) into the records of
// network_metadata.hpp, and the mappings of Zeek's texts onto the data model's vocabularies.
//
//   HttpMetadata::try_from, DnsMetadata::try_from   the connection fields, then method/host, proto/query
//   TlsMetadata::try_from     cipher and version copied, curve through map_tls_curve, the four algorithms of
//                             the cipher (tls_cipher_suite.hpp); endpoints always present
//   X509CryptoMetadata::try_from  fingerprint decoded from hex (":" and " " removed first; the only failure,
//                             a FromHexError inside the AnyError), names through zeek_dn_to_map, serial or
//                             "UNKNOWN", the algorithms through map_signature_alg / map_pubkey_from_zeek
// The texts arrive lower-cased from the log reader; the mappings compare in ASCII lower case again, so
// they answer the same for any case. Every algorithm built here has no curve.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "fs_scan_models/crypto_algorithm.hpp"
#include "fs_scan_models/crypto_metadata.hpp"
#include "fs_scan_models/network_metadata.hpp"
#include "fs_scan_models/zeek_records.hpp"
#include "model_types/reflect.hpp"

namespace fs_scan_models {

// Why a fingerprint did not decode: a byte that is no hexadecimal digit (the byte as a character, its
// index in the text after ":" and " " were removed), or an odd number of digits.
namespace from_hex_error {
struct InvalidHexCharacter {
    std::string c;
    std::uint64_t index = 0;
    DM_RECORD(InvalidHexCharacter, c, index);
};
DM_UNIT(OddLength);
}  // namespace from_hex_error

struct FromHexError {
    DM_VARIANT(FromHexError, from_hex_error::InvalidHexCharacter, from_hex_error::OddLength);
};

// A distinguished name "cn=a,o=b" as a map of attribute to value: trimmed of Unicode white space, split
// on every "," (no escape handling: "o=acme\, inc." gives "acme\" and a part without "=" that is dropped),
// each part split at its first "=", key and value trimmed, the key through normalize_dn_key; the last of
// equal keys wins. An empty or blank text gives an empty map.
NameMap zeek_dn_to_map(std::string_view dn);

// "o"/"O" -> "OrganizationName", "c"/"C" -> "CountryName", "l"/"L" -> "LocalityName", "cn"/"CN" ->
// "CommonName", "ou"/"OU" -> "OrganizationalUnitName", "st"/"ST" -> "StateOrProvinceName"; any other
// spelling unchanged.
std::string normalize_dn_key(std::string_view key);

// The subject key of an x509 record from certificate.key_alg (ASCII lower-cased; absent is "") and
// certificate.key_length (its low 32 bits; absent is 0).
CryptographicAlgorithm map_pubkey_from_zeek(const RawX509Metadata& raw);

// A signature algorithm name: the first of "ed25519", "ed448", "ecdsa", "rsassa-pss"/"rsa-pss", "rsa"
// that it contains (ASCII case ignored) decides; otherwise Other with the name as given.
CryptographicAlgorithm map_signature_alg(std::string_view name);

// A TLS curve name (ASCII case ignored): secp256r1/prime256v1, secp384r1, secp521r1, secp256k1, x25519,
// x448; otherwise Curve::Other with the name as given.
Curve map_tls_curve(std::string_view name);

// The bytes of a hexadecimal text (digits in either case, two per byte).
std::expected<Bytes, FromHexError> decode_hex(std::string_view text);

}  // namespace fs_scan_models
