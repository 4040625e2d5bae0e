#pragma once
// Text of one relative distinguished name as the PKCS#7 signer identifier reports it: attributes
// in DER order joined by "+", each NAME=value (escaped) or dotted-oid=#hex-of-encoding.

#include <optional>
#include <string>

#include "der_schemas.hpp"

namespace scanner_core_common_impls::extractors {

// nullopt when an attribute type is no well-formed identifier (which the strict name decode refuses).
std::optional<std::string> rdn_text(const schema::RdnView& rdn);

}  // namespace scanner_core_common_impls::extractors
