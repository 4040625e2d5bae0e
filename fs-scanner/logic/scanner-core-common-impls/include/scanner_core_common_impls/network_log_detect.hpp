#pragma once
// Module `network_log`: tells from the first lines of a text whether it is a Zeek JSON-lines log, and of
// which kind.
//
// At most 10 lines are taken (lines end at "\n", a "\r" before it belongs to the ending, a last line without
// "\n" counts; empty and unreadable lines count too). Each is trimmed of Unicode white space and read as one
// JSON value into a probe of the keys certificate {subject, issuer, not_valid_before, not_valid_after},
// fingerprint, cert_chain_fuids, client_cert_chain_fuids, validation_status, server_name, cipher, method,
// query (an object, or an array of exactly those 9 fields, 4 for certificate). A line is skipped when it does
// not read: invalid JSON or anything after the value, a repeated probed key, a probed text that is not a
// string or null or that holds an escape sequence, a certificate that is not an object/4-array/null.
// Unknown keys are skipped with their values validated. The first line that decides gives the kind:
// fingerprint or a certificate field -> X509; non-null cert_chain_fuids / client_cert_chain_fuids, or
// validation_status, server_name, cipher -> Tls; method -> Http; query -> Dns. Keys compare exactly.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "scanner_core_common_impls/network_log_type.hpp"

namespace scanner_core_common_impls {

inline constexpr std::size_t kNetworkLogDetectLines = 10;

std::optional<NetworkLogType> detect_network_log_type(std::string_view text);

// The extract phase's test on a file's bytes: the same answer as detect_network_log_type over the bytes
// decoded as UTF-8 (invalid sequences replaced by U+FFFD) and lower-cased, computed on the first 10 lines
// only. Line splitting and every probed key, literal and escape are ASCII, and neither lossy decoding nor
// lower-casing moves a line break, so decoding and ASCII-lower-casing each of those lines gives the result
// of the whole-text conversion without copying the whole file.
std::optional<NetworkLogType> detect_network_log_type_lowercased(std::span<const std::uint8_t> bytes);

}  // namespace scanner_core_common_impls
