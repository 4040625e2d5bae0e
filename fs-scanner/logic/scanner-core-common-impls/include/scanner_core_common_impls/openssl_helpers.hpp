#pragma once
// Conversions of OpenSSL objects shared by the certificate extractors.
//
// openssl_x509_name_to_map: nullopt for a name without entries; otherwise a map (present even when every
//   entry is skipped) from each entry's OpenSSL long name with its first character upper-cased
//   (CommonName, CountryName, OrganizationalUnitName; unknown types share "Undefined") to its value as
//   UTF-8 up to the first NUL; an entry without long name or whose value does not convert is skipped (its
//   error-queue entries discarded); the last of equal keys wins. Never fails.
// openssl_asn1_integer_to_string: "0x" + BN_bn2hex (upper-case, two digits per byte, "0x0" for zero,
//   "0x-1A" for minus 26); MiscError "Failed to convert serial number to number" or "Failed to convert
//   serial number to hex string".

#include <openssl/asn1.h>
#include <openssl/x509.h>

#include <expected>
#include <map>
#include <optional>
#include <string>

#include "scanner_core_traits/types/error.hpp"

namespace scanner_core_common_impls {

std::optional<std::map<std::string, std::string>> openssl_x509_name_to_map(const X509_NAME* name);

std::expected<std::string, scanner_core_traits::types::Error> openssl_asn1_integer_to_string(
    const ASN1_INTEGER* integer);

// OpenSSL's error queue as text (each entry's ERR_error_string_n, joined by "; "), emptied.
std::string openssl_error_queue_text();

}  // namespace scanner_core_common_impls
