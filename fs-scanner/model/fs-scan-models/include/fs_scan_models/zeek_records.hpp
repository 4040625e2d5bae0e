#pragma once
// The raw records of one line of a Zeek JSON log (http, dns, ssl and x509), one member per Zeek key,
// each member named after its key with "." as "_" (`id.orig_h` is `id_orig_h`). A reader fills
// them from a line (timestamps already in milliseconds since the Unix epoch); the conversions of
// zeek_conversion.hpp turn them into the records of network_metadata.hpp. Optional members are absent
// when the key is missing or null; required members always hold a value.
//
// The records have no printed form: an http record carries the logged password, which stays here and is
// never copied into a finding.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model_types/ip_addr.hpp"
#include "model_types/time.hpp"

namespace fs_scan_models {

using TextList = std::vector<std::string>;
using CountList = std::vector<std::uint64_t>;

// The six connection fields every http, dns and ssl record starts with.
#define FS_SCAN_MODELS_ZEEK_CONNECTION_FIELDS_ \
    model_types::MilliTime ts;                 \
    std::string uid;                           \
    model_types::IpAddr id_orig_h;             \
    model_types::IpAddr id_resp_h;             \
    std::uint16_t id_orig_p = 0;               \
    std::uint16_t id_resp_p = 0;

struct RawHttpMetadata {
    FS_SCAN_MODELS_ZEEK_CONNECTION_FIELDS_
    std::optional<std::uint64_t> trans_depth;
    std::optional<std::string> method;
    std::optional<std::string> host;
    std::optional<std::string> uri;
    std::optional<std::string> referrer;
    std::optional<std::string> version;
    std::optional<std::string> user_agent;
    std::optional<std::string> origin;
    std::optional<std::uint64_t> request_body_len;
    std::optional<std::uint64_t> response_body_len;
    std::optional<std::uint64_t> status_code;
    std::optional<std::string> status_msg;
    std::optional<std::uint64_t> info_code;
    std::optional<std::string> info_msg;
    std::optional<TextList> tags;
    std::optional<std::string> username;
    std::optional<std::string> password;
    std::optional<TextList> proxied;
    std::optional<TextList> orig_fuids;
    std::optional<TextList> orig_filenames;
    std::optional<TextList> orig_mime_types;
    std::optional<TextList> resp_fuids;
    std::optional<TextList> resp_filenames;
    std::optional<TextList> resp_mime_types;
    bool operator==(const RawHttpMetadata&) const = default;
};

struct RawDnsMetadata {
    FS_SCAN_MODELS_ZEEK_CONNECTION_FIELDS_
    std::optional<std::string> proto;
    std::optional<std::string> query;
    std::optional<std::string> qtype_name;
    std::optional<std::string> rcode_name;
    std::optional<TextList> answers;
    std::optional<CountList> ttl;
    bool operator==(const RawDnsMetadata&) const = default;
};

struct RawTlsMetadata {
    FS_SCAN_MODELS_ZEEK_CONNECTION_FIELDS_
    std::optional<std::string> version;
    std::optional<std::string> cipher;
    std::optional<std::string> curve;
    std::optional<std::string> server_name;
    std::optional<std::string> next_protocol;
    std::optional<bool> established;
    std::optional<TextList> cert_chain_fuids;
    std::optional<TextList> client_cert_chain_fuids;
    std::optional<std::string> subject;
    std::optional<std::string> issuer;
    std::optional<std::string> validation_status;
    bool operator==(const RawTlsMetadata&) const = default;
};

#undef FS_SCAN_MODELS_ZEEK_CONNECTION_FIELDS_

// No uid and no endpoints.
struct RawX509Metadata {
    model_types::MilliTime ts;
    std::string fingerprint;
    std::optional<std::uint64_t> certificate_version;
    std::optional<std::string> certificate_serial;
    std::optional<std::string> certificate_subject;
    std::optional<std::string> certificate_issuer;
    model_types::MilliTime certificate_not_valid_before;
    model_types::MilliTime certificate_not_valid_after;
    std::optional<std::string> certificate_key_alg;
    std::optional<std::string> certificate_sig_alg;
    std::optional<std::string> certificate_key_type;
    std::optional<std::uint64_t> certificate_key_length;
    std::optional<std::uint64_t> certificate_exponent;
    std::optional<TextList> san_dns;
    std::optional<bool> basic_constraints_ca;
    std::optional<bool> host_cert;
    std::optional<bool> client_cert;
    bool operator==(const RawX509Metadata&) const = default;
};

}  // namespace fs_scan_models
