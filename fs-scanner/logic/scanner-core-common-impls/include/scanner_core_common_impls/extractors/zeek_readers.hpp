#pragma once
// The readers of one Zeek JSON log line into its raw record (fs_scan_models/zeek_records.hpp), in one pass
// over the line with the strict pull reader, no document of the line built.
//
// A line is one JSON value: an object of Zeek's flat dotted keys ("id.orig_h"), compared exactly (the
// extractor has lower-cased the line), or an array of the record's fields in key order. Object form: an
// unknown key's value is skipped at any depth and kept nowhere; a known key seen twice (even as null) fails;
// null leaves an optional field absent; at the end the first missing required key (in field order) fails.
// Array form: the fields by position; the array may end before the optional fields of http/dns/ssl and
// before x509's key_length, exponent, host_cert and client_cert, and fails "invalid length N, expected
// struct RawXxxMetadata with K elements" before any other field; more elements fail. Only white space may
// follow the value.
//
// Field kinds: text (a string, escapes decoded), IP address (a string parsed as IPv4 or IPv6), port and
// count (a JSON integer in range; a fraction or exponent fails even when whole), flag (true or false),
// lists of texts and of counts (every element good, null included as bad), timestamp (de_zeek_timestamp)
// and flexible count (de_u64_flexible).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "fs_scan_models/zeek_records.hpp"
#include "model_types/reflect.hpp"
#include "scanner_core_common_impls/json/strict_json_reader.hpp"

namespace scanner_core_common_impls::extractors::network_log {

// Why a line did not read: the message and where reading stopped (the line is always 1; the column counts
// bytes from 1).
struct ZeekReadError {
    std::string message;
    std::uint64_t line = 1;
    std::uint64_t column = 0;
    DM_RECORD(ZeekReadError, message, line, column);
};

std::expected<fs_scan_models::RawHttpMetadata, ZeekReadError> read_raw_http(std::string_view line);
std::expected<fs_scan_models::RawDnsMetadata, ZeekReadError> read_raw_dns(std::string_view line);
std::expected<fs_scan_models::RawTlsMetadata, ZeekReadError> read_raw_tls(std::string_view line);
std::expected<fs_scan_models::RawX509Metadata, ZeekReadError> read_raw_x509(std::string_view line);

// Seconds since the Unix epoch (any finite double) as milliseconds: the whole seconds (saturating at
// 2^64 - 1), and the fraction times 1000 rounded half away from zero, a rounded 1000 carrying into the
// seconds; "timestamp before Unix epoch" below zero (-0 is 0), "timestamp too large" when the result
// passes 2^64 - 1. No double is ever converted to an integer out of range.
std::expected<std::uint64_t, std::string> zeek_timestamp_millis(double seconds);

// The timestamp value at the reader's position: a JSON number (beyond the doubles' range it is refused)
// through zeek_timestamp_millis.
std::expected<model_types::MilliTime, json::JsonError> de_zeek_timestamp(json::StrictJsonReader& reader);

// The flexible count at the reader's position, tried as the forms of U64OrString in order: an integer
// 0..2^64-1 (the number), a string ("" and "-" absent; else "+"? and digits, at most 2^64-1, or the
// integer parser's "invalid digit found in string" / "number too large to fit in target type"), null
// (absent). Any other value fails with "data did not match any variant of untagged enum U64OrString".
std::expected<std::optional<std::uint64_t>, json::JsonError> de_u64_flexible(json::StrictJsonReader& reader);

}  // namespace scanner_core_common_impls::extractors::network_log
