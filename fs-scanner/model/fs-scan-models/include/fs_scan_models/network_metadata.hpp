/*
 * Defines the records of a finding read from a Zeek network log, nested as
 * CryptographicNetworkMetadata, then netmeta::Zeek, then a vector of ZeekMetadata, then one of
 * four tuple wrappers, and finally a metadata record. DM_RECORD reflects each record so the shared
 * dump and JSON writers can print it. The raw inputs are only forward-declared here, and the
 * writer templates of the two outer types are declared extern at the end.
 */
#pragma once
// CryptographicNetworkMetadata: the finding of a Zeek network log, one ZeekMetadata per line.
//   CryptographicNetworkMetadata n = netmeta::Zeek{{zeek::ZeekHttp{HttpMetadata{...}}}};
//   auto& records = n.records();
// JSON: {"zeek":[{"$type":"zeek_http",...}]} (records tagged inside, TLS crypto flattened);
// the JSON write fails when a MilliTime has no text.
// Each record is made from the raw record of its log line by its `try_from` (zeek_conversion.hpp);
// only the x509 one can fail.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "fs_scan_models/crypto_algorithm.hpp"
#include "fs_scan_models/crypto_metadata.hpp"
#include "model_types/any_error.hpp"
#include "model_types/ip_addr.hpp"
#include "fs_scan_models/extern_writers.hpp"
#include "model_types/reflect.hpp"
#include "model_types/time.hpp"

namespace fs_scan_models {

using model_types::IpAddr;
using model_types::MilliTime;

// Forward declarations are enough because each try_from takes its raw record by const reference;
// the complete types are in zeek_records.hpp.
struct RawHttpMetadata;
struct RawDnsMetadata;
struct RawTlsMetadata;
struct RawX509Metadata;

// Each record starts with this. uid is optional because the raw x509 record carries no uid.
struct LogMetadata {
    MilliTime ts;
    std::optional<std::string> uid;
    DM_RECORD(LogMetadata, ts, uid);
};

struct HttpMetadata {
    LogMetadata log_metadata;
    IpAddr source_ip;
    IpAddr destination_ip;
    std::uint16_t source_port = 0;
    std::uint16_t destination_port = 0;
    std::optional<std::string> method;
    std::optional<std::string> host;
    static std::expected<HttpMetadata, model_types::AnyError> try_from(const RawHttpMetadata& raw);
    DM_RECORD(HttpMetadata, log_metadata, source_ip, destination_ip, source_port, destination_port, method, host);
};

struct DnsMetadata {
    LogMetadata log_metadata;
    IpAddr source_ip;
    IpAddr destination_ip;
    std::uint16_t source_port = 0;
    std::uint16_t destination_port = 0;
    std::optional<std::string> proto;
    std::optional<std::string> query;
    static std::expected<DnsMetadata, model_types::AnyError> try_from(const RawDnsMetadata& raw);
    DM_RECORD(DnsMetadata, log_metadata, source_ip, destination_ip, source_port, destination_port, proto, query);
};

struct TlsCryptoMetadata {
    std::optional<std::string> cipher;
    std::optional<std::string> version;
    std::optional<Curve> curve;
    std::optional<CryptographicAlgorithm> key_exchange;
    std::optional<CryptographicAlgorithm> certificate_auth;
    std::optional<CryptographicAlgorithm> bulk_cipher;
    std::optional<CryptographicAlgorithm> hash;
    DM_RECORD(TlsCryptoMetadata, cipher, version, curve, key_exchange, certificate_auth, bulk_cipher, hash);
};

// Unlike the http and dns records, the endpoints here are optional, although the conversion always
// fills them.
struct TlsMetadata {
    LogMetadata log_metadata;
    TlsCryptoMetadata crypto;
    std::optional<IpAddr> source_ip;
    std::optional<IpAddr> destination_ip;
    std::optional<std::uint16_t> source_port;
    std::optional<std::uint16_t> destination_port;
    static std::expected<TlsMetadata, model_types::AnyError> try_from(const RawTlsMetadata& raw);
    DM_RECORD(TlsMetadata, log_metadata, crypto, source_ip, destination_ip, source_port, destination_port);
    // In JSON, the seven members of crypto appear directly in this record's object rather than
    // under a "crypto" key.
    DM_JSON_FLATTEN(crypto);
};

// This record carries three MilliTime values (ts, valid_from, valid_to), so it has the most ways
// to hit the JSON failure on a time without text.
struct X509CryptoMetadata {
    LogMetadata log_metadata;
    Bytes fingerprint;
    NameMap subject_cn;
    NameMap issuer_cn;
    std::string serial;
    MilliTime valid_from;
    MilliTime valid_to;
    CryptographicAlgorithm signature_algorithm;
    CryptographicAlgorithm pubkey_algorithm;
    std::optional<std::uint64_t> exponent;
    std::vector<std::string> san_dns;
    std::optional<bool> is_ca;
    static std::expected<X509CryptoMetadata, model_types::AnyError> try_from(const RawX509Metadata& raw);
    DM_RECORD(X509CryptoMetadata, log_metadata, fingerprint, subject_cn, issuer_cn, serial, valid_from, valid_to,
              signature_algorithm, pubkey_algorithm, exponent, san_dns, is_ca);
};

namespace zeek {
// Each wrapper turns one record into a distinct type, so the variant below can tell them apart;
// the JSON tag, as "zeek_http" in the example above, comes from the wrapper.
DM_TUPLE(ZeekHttp, HttpMetadata);
DM_TUPLE(ZeekDns, DnsMetadata);
DM_TUPLE(ZeekTls, TlsMetadata);
DM_TUPLE(ZeekX509, X509CryptoMetadata);
}  // namespace zeek

struct ZeekMetadata {
    DM_VARIANT(ZeekMetadata, zeek::ZeekHttp, zeek::ZeekDns, zeek::ZeekTls, zeek::ZeekX509);
    // The tag is written as a "$type" member inside the record's own object, not as a key wrapping
    // it.
    DM_JSON_INTERNAL_TAG("$type");
};

namespace netmeta {
DM_TUPLE(Zeek, std::vector<ZeekMetadata>);
}  // namespace netmeta

struct CryptographicNetworkMetadata {
    // Zeek is the only alternative, so the unchecked std::get in records() cannot throw.
    DM_VARIANT(CryptographicNetworkMetadata, netmeta::Zeek);
    // The records, in the order of the log's lines.
    const std::vector<ZeekMetadata>& records() const { return std::get<netmeta::Zeek>(v).value; }
    std::vector<ZeekMetadata>& records() { return std::get<netmeta::Zeek>(v).value; }
    // A deep copy (the same as the copy constructor).
    CryptographicNetworkMetadata clone() const { return *this; }
};

}  // namespace fs_scan_models

// Explicit instantiations of these writers must exist in this component, or calls to them will
// fail to link.
FS_SCAN_MODELS_EXTERN_WRITERS(::fs_scan_models::CryptographicNetworkMetadata);
FS_SCAN_MODELS_EXTERN_WRITERS(::fs_scan_models::ZeekMetadata);
