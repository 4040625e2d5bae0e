#pragma once
// Text of one relative distinguished name as the PKCS#7 signer identifier reports it: attributes
// in DER order joined by "+", each NAME=value (escaped) or dotted-oid=#hex-of-encoding.

#include <string>

#include "der_schemas.hpp"

namespace scanner_core_common_impls::extractors {

std::string rdn_text(const schema::RdnView& rdn);

}  // namespace scanner_core_common_impls::extractors
