// The network records: internal "$type" tags, the flattened TLS crypto, timestamps and
// addresses in both forms, and the failure of a record whose time has no text.
#include <gtest/gtest.h>

#include <string>

#include "fs_scan_models/models.hpp"

namespace {
using namespace fs_scan_models;
using model_types::dump;
using model_types::to_json_string;

// Dereferences the parse result without a check, so callers pass only valid addresses.
IpAddr ip(const char* text) { return *IpAddr::parse(text); }

HttpMetadata http() {
    return HttpMetadata{{MilliTime{0}, std::nullopt}, ip("10.0.0.1"), ip("10.0.0.2"), 80, 80, std::nullopt, std::nullopt};
}

// JSON puts the "$type" tag first and writes ts as text, while the dump keeps raw milliseconds.
// The IPv6 address "2001:DB8::1" is written lower-cased as "2001:db8::1".
TEST(Network, HttpAndDnsRecords) {
    ZeekMetadata h = zeek::ZeekHttp{http()};
    EXPECT_EQ(to_json_string(h).value(),
              R"({"$type":"zeek_http","log_metadata":{"ts":"19700101T000000.000Z","uid":null},"source_ip":"10.0.0.1","destination_ip":"10.0.0.2","source_port":80,"destination_port":80,"method":null,"host":null})");
    EXPECT_EQ(dump(h),
              "ZeekHttp(HttpMetadata { log_metadata: LogMetadata { ts: MilliTime(0), uid: None }, source_ip: 10.0.0.1, destination_ip: 10.0.0.2, source_port: 80, destination_port: 80, method: None, host: None })");

    ZeekMetadata d = zeek::ZeekDns{{{MilliTime{1'700'000'000'123}, "Cx"}, ip("::1"), ip("2001:DB8::1"), 0, 65535, "udp", "a.example"}};
    EXPECT_EQ(to_json_string(d).value(),
              R"({"$type":"zeek_dns","log_metadata":{"ts":"20231114T221320.123Z","uid":"Cx"},"source_ip":"::1","destination_ip":"2001:db8::1","source_port":0,"destination_port":65535,"proto":"udp","query":"a.example"})");
    EXPECT_EQ(dump(d),
              R"(ZeekDns(DnsMetadata { log_metadata: LogMetadata { ts: MilliTime(1700000000123), uid: Some("Cx") }, source_ip: ::1, destination_ip: 2001:db8::1, source_port: 0, destination_port: 65535, proto: Some("udp"), query: Some("a.example") }))");
}

// JSON writes the crypto fields inline in the TLS object, while the dump keeps them under crypto.
// Absent addresses and ports are written as null.
TEST(Network, TlsCryptoIsFlattenedInJsonOnly) {
    ZeekMetadata empty = zeek::ZeekTls{{{MilliTime{0}, "C1"}, {}, std::nullopt, std::nullopt, std::nullopt, std::nullopt}};
    EXPECT_EQ(to_json_string(empty).value(),
              R"({"$type":"zeek_tls","log_metadata":{"ts":"19700101T000000.000Z","uid":"C1"},"cipher":null,"version":null,"curve":null,"key_exchange":null,"certificate_auth":null,"bulk_cipher":null,"hash":null,"source_ip":null,"destination_ip":null,"source_port":null,"destination_port":null})");
    EXPECT_EQ(dump(empty),
              R"(ZeekTls(TlsMetadata { log_metadata: LogMetadata { ts: MilliTime(0), uid: Some("C1") }, crypto: TlsCryptoMetadata { cipher: None, version: None, curve: None, key_exchange: None, certificate_auth: None, bulk_cipher: None, hash: None }, source_ip: None, destination_ip: None, source_port: None, destination_port: None }))");

    // Shows the mixed spellings: the curve is written as the snake-case tag "x25519", but the AES
    // mode as "Gcm".
    TlsCryptoMetadata crypto{"TLS_AES_128_GCM_SHA256", "TLSv13", Curve::X25519, alg::Ecdh{0, Curve::X25519},
                             std::nullopt, alg::Aes{128, AesMode::Gcm}, alg::Sha{256}};
    // The IPv4-mapped destination stays in IPv6 form in both outputs.
    ZeekMetadata full = zeek::ZeekTls{{{MilliTime{0}, "C2"}, crypto, ip("10.0.0.1"), ip("::ffff:10.0.0.2"), 443, 51000}};
    EXPECT_EQ(to_json_string(full).value(),
              R"({"$type":"zeek_tls","log_metadata":{"ts":"19700101T000000.000Z","uid":"C2"},"cipher":"TLS_AES_128_GCM_SHA256","version":"TLSv13","curve":"x25519","key_exchange":{"ecdh":{"size":0,"curve":"x25519"}},"certificate_auth":null,"bulk_cipher":{"aes":{"size":128,"mode":"Gcm"}},"hash":{"sha":{"size":256}},"source_ip":"10.0.0.1","destination_ip":"::ffff:10.0.0.2","source_port":443,"destination_port":51000})");
    EXPECT_NE(dump(full).find(R"(source_ip: Some(10.0.0.1), destination_ip: Some(::ffff:10.0.0.2), source_port: Some(443))"),
              std::string::npos);
}

X509CryptoMetadata x509(MilliTime to) {
    return X509CryptoMetadata{{MilliTime{0}, std::nullopt}, {}, {}, {{"CommonName", "ca"}}, "01", MilliTime{0}, to,
                              alg::Unknown{}, alg::Rsa{2048}, 65537, {"a.example"}, std::nullopt};
}

// Unlike certificate findings, an empty X509 fingerprint is still written, as []. An absent is_ca
// is written as null, and fingerprint bytes are written as decimal numbers.
TEST(Network, X509Record) {
    ZeekMetadata x = zeek::ZeekX509{x509(MilliTime{1000})};
    EXPECT_EQ(to_json_string(x).value(),
              R"({"$type":"zeek_x509","log_metadata":{"ts":"19700101T000000.000Z","uid":null},"fingerprint":[],"subject_cn":{},"issuer_cn":{"CommonName":"ca"},"serial":"01","valid_from":"19700101T000000.000Z","valid_to":"19700101T000001.000Z","signature_algorithm":"unknown","pubkey_algorithm":{"rsa":{"size":2048}},"exponent":65537,"san_dns":["a.example"],"is_ca":null})");
    EXPECT_EQ(dump(x),
              R"(ZeekX509(X509CryptoMetadata { log_metadata: LogMetadata { ts: MilliTime(0), uid: None }, fingerprint: [], subject_cn: {}, issuer_cn: {"CommonName": "ca"}, serial: "01", valid_from: MilliTime(0), valid_to: MilliTime(1000), signature_algorithm: Unknown, pubkey_algorithm: Rsa { size: 2048 }, exponent: Some(65537), san_dns: ["a.example"], is_ca: None }))");
    auto with_fp = x509(MilliTime{0});
    with_fp.fingerprint = {48, 0, 255};
    with_fp.is_ca = true;
    const std::string j = to_json_string(ZeekMetadata{zeek::ZeekX509{with_fp}}).value();
    EXPECT_NE(j.find(R"("fingerprint":[48,0,255])"), std::string::npos);
    EXPECT_TRUE(j.ends_with(R"("is_ca":true})"));
}

TEST(Network, FindingListAndUnwritableTime) {
    CryptographicNetworkMetadata none = netmeta::Zeek{{}};
    // An empty list is written as {"zeek":[]}. Below, rfind at position 0 acts as a starts-with
    // test on the first record's tag.
    EXPECT_EQ(to_json_string(none).value(), R"({"zeek":[]})");
    EXPECT_EQ(dump(none), "Zeek([])");
    CryptographicNetworkMetadata two = netmeta::Zeek{{zeek::ZeekHttp{http()}, zeek::ZeekX509{x509(MilliTime{0})}}};
    EXPECT_EQ(two.records().size(), 2u);
    EXPECT_EQ(to_json_string(two).value().rfind(R"({"zeek":[{"$type":"zeek_http",)", 0), 0u);

    // A record whose time has no text fails the whole write; the buffer keeps what it had.
    CryptographicNetworkMetadata bad = netmeta::Zeek{{zeek::ZeekHttp{http()}, zeek::ZeekX509{x509(MilliTime{~0ULL})}}};
    // The bad record is second, so the failure comes after the first record is written. The
    // unchanged buffer shows that none of that partial output is kept.
    std::string buffer = "kept";
    auto r = model_types::to_json(bad, buffer);
    EXPECT_FALSE(r.has_value());
    EXPECT_EQ(buffer, "kept");
    // The dump prints the raw value, 2^64 - 1, and does not fail.
    EXPECT_NE(dump(bad).find("valid_to: MilliTime(18446744073709551615)"), std::string::npos);
}

}  // namespace
