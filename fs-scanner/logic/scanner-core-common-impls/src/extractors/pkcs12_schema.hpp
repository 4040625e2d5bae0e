#pragma once
// Strict decoding of the outer layers of a PKCS#12 PFX (RFC 7292) on the DER reader. d2i_PKCS12
// accepts BER, any version and the public-key integrity mode; this decode takes only what the PKCS#12
// extractor reports on:
//
//   PFX ::= SEQUENCE { version INTEGER (3), authSafe ContentInfo, macData MacData OPTIONAL }
//   ContentInfo ::= SEQUENCE { contentType OBJECT IDENTIFIER, content [0] EXPLICIT ANY }
//   MacData ::= SEQUENCE { mac DigestInfo, macSalt OCTET STRING, iterations INTEGER DEFAULT 1 }
//   DigestInfo ::= SEQUENCE { digestAlgorithm AlgorithmIdentifier, digest OCTET STRING }
//   authSafe's content: an OCTET STRING whose octets are, all of them, an
//   AuthenticatedSafe ::= SEQUENCE OF ContentInfo
// The PFX must cover the whole input. The bags inside the safe contents are not looked at.

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "scanner_core_common_impls/der/der_reader.hpp"

namespace scanner_core_common_impls::extractors::schema {

struct PfxMacView {
    der::Bytes digest_algorithm;  // OBJECT IDENTIFIER content octets
    der::Bytes digest;            // the MAC value
};

struct PfxView {
    // The contentType of every ContentInfo of the AuthenticatedSafe, in order (content octets).
    std::vector<der::Bytes> safe_content_types;
    std::optional<PfxMacView> mac;
};

// Why an input is not a PFX this decode accepts.
enum class PfxRefusal : std::uint8_t {
    Structure,          // not a PFX SEQUENCE covering the whole input, or a malformed ContentInfo
    Version,            // a version other than 3
    AuthSafeNotData,    // authSafe's content is no OCTET STRING (signedData: public-key integrity)
    AuthenticatedSafe,  // the octets are not a SEQUENCE OF ContentInfo
    MacData,            // macData present but malformed
};

std::expected<PfxView, PfxRefusal> pfx(der::Bytes input);

}  // namespace scanner_core_common_impls::extractors::schema
