// Scanned objects, file information, host description and the finding interface.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "fs_scan_models/models.hpp"

namespace {
using namespace fs_scan_models;
using model_types::dump;
using model_types::dump_pretty;
using model_types::to_json_string;

Permissions root_permissions() {
    return Permissions{{"0", "root", {PermissionFlag::Read, PermissionFlag::Write}}, std::nullopt, {}};
}

// Absent optionals are written as JSON null rather than left out, keys follow declaration order,
// and flags keep the order they were given in.
TEST(ScannedObject, FileInfoAndPermissions) {
    // No size, no permissions and time 0, so three of the four fields show their empty or zero
    // form.
    FileInfo bare{"/p", std::nullopt, std::nullopt, 0};
    EXPECT_EQ(to_json_string(bare).value(), R"({"file_path":"/p","file_size":null,"file_permissions":null,"modification_unix_millis":0})");
    EXPECT_EQ(to_json_string(root_permissions()).value(),
              R"({"user":{"id":"0","name":"root","flags":["Read","Write"]},"group":null,"everyone":[]})");
    // Flags are given Write before Read, so the expected ["Write","Read"] shows no sorting
    // happens; the group is present with no flags and writes "flags":[].
    Permissions p{{"1000", "u", {PermissionFlag::Write, PermissionFlag::Read}},
                  OwnerAndFlags{"1000", "g", {}}, {PermissionFlag::Execute}};
    EXPECT_EQ(to_json_string(p).value(),
              R"({"user":{"id":"1000","name":"u","flags":["Write","Read"]},"group":{"id":"1000","name":"g","flags":[]},"everyone":["Execute"]})");
    // The one-line dump wraps a present optional in Some(...), prints flag names bare and quotes
    // strings.
    EXPECT_EQ(dump(p),
              R"(Permissions { user: OwnerAndFlags { id: "1000", name: "u", flags: [Write, Read] }, group: Some(OwnerAndFlags { id: "1000", name: "g", flags: [] }), everyone: [Execute] })");
    // 18446744073709551615 is the largest uint64, so this checks that the size is written as exact
    // integer digits; only this fragment of the output is compared.
    FileInfo full{"/etc/ssl/a.pem", 18446744073709551615ULL, p, 1700000000123};
    EXPECT_NE(to_json_string(full).value().find(R"("file_size":18446744073709551615,"file_permissions":{"user")"),
              std::string::npos);
}

// Each nesting level indents four spaces, every field and list element ends with a comma, and
// Some( opens its own block with the value one level deeper.
TEST(ScannedObject, PrettyExamples) {
    EXPECT_EQ(dump_pretty(FileInfo{"/p", 512, std::nullopt, 0}),
              "FileInfo {\n"
              "    file_path: \"/p\",\n"
              "    file_size: Some(\n"
              "        512,\n"
              "    ),\n"
              "    file_permissions: None,\n"
              "    modification_unix_millis: 0,\n"
              "}");
    // The non-empty flags list opens a bracketed block, while the empty everyone list stays [] on
    // one line.
    EXPECT_EQ(dump_pretty(root_permissions()),
              "Permissions {\n"
              "    user: OwnerAndFlags {\n"
              "        id: \"0\",\n"
              "        name: \"root\",\n"
              "        flags: [\n"
              "            Read,\n"
              "            Write,\n"
              "        ],\n"
              "    },\n"
              "    group: None,\n"
              "    everyone: [],\n"
              "}");
}

// An empty address list writes [], and IPv4 and IPv6 addresses are kept as the given texts, in
// order.
TEST(ScannedObject, HostInfo) {
    EXPECT_EQ(to_json_string(HostInfo{"abc", "h", {}, "Linux"}).value(), R"({"id":"abc","hostname":"h","ips":[],"os_string":"Linux"})");
    EXPECT_EQ(to_json_string(HostInfo{"abc", "h", {"10.0.0.1", "fe80::1"}, "Linux"}).value(),
              R"({"id":"abc","hostname":"h","ips":["10.0.0.1","fe80::1"],"os_string":"Linux"})");
    EXPECT_EQ(dump(HostInfo{"abc", "h", {"10.0.0.1"}, "Linux"}), R"(HostInfo { id: "abc", hostname: "h", ips: ["10.0.0.1"], os_string: "Linux" })");
}

// The outer scanned object is keyed by its alternative name in declared case ("Filesystem",
// "Network"), while the metadata inside uses snake-case keys ("pgp", "zeek") and each Zeek entry
// carries a "$type" field.
TEST(ScannedObject, BothKindsKeepDeclaredTags) {
    // A fieldless PGP public key writes as an empty object {} in JSON and as its type name
    // PgpPublicKeyMetadata in the dump.
    OnPremAgentScannedObject file = scanned::Filesystem{{FileInfo{"/k", 512, std::nullopt, 0}, cm::Pgp{pgp::PublicKey{}}}};
    EXPECT_EQ(to_json_string(file).value(),
              R"({"Filesystem":{"file_info":{"file_path":"/k","file_size":512,"file_permissions":null,"modification_unix_millis":0},"metadata":{"pgp":{"PublicKey":{}}}}})");
    EXPECT_EQ(dump(file),
              R"(Filesystem(FilesystemScannedObject { file_info: FileInfo { file_path: "/k", file_size: Some(512), file_permissions: None, modification_unix_millis: 0 }, metadata: Pgp(PublicKey(PgpPublicKeyMetadata)) }))");

    // MilliTime{0} writes as the epoch in compact form "19700101T000000.000Z" but dumps as
    // MilliTime(0); the parsed addresses are dereferenced directly, so both texts must parse, and
    // they dump without quotes.
    HttpMetadata h{{MilliTime{0}, std::nullopt}, *IpAddr::parse("10.0.0.1"), *IpAddr::parse("10.0.0.2"), 80, 80, std::nullopt, std::nullopt};
    OnPremAgentScannedObject net = scanned::Network{{FileInfo{"/z.log", std::nullopt, std::nullopt, 5}, netmeta::Zeek{{zeek::ZeekHttp{h}}}}};
    EXPECT_EQ(to_json_string(net).value(),
              R"({"Network":{"file_info":{"file_path":"/z.log","file_size":null,"file_permissions":null,"modification_unix_millis":5},"metadata":{"zeek":[{"$type":"zeek_http","log_metadata":{"ts":"19700101T000000.000Z","uid":null},"source_ip":"10.0.0.1","destination_ip":"10.0.0.2","source_port":80,"destination_port":80,"method":null,"host":null}]}}})");
    EXPECT_EQ(dump(net),
              R"(Network(NetworkLogScannedObject { file_info: FileInfo { file_path: "/z.log", file_size: None, file_permissions: None, modification_unix_millis: 5 }, metadata: Zeek([ZeekHttp(HttpMetadata { log_metadata: LogMetadata { ts: MilliTime(0), uid: None }, source_ip: 10.0.0.1, destination_ip: 10.0.0.2, source_port: 80, destination_port: 80, method: None, host: None })]) }))");
    // file_info() reaches the file information of whichever alternative is held, here the Network
    // one.
    EXPECT_EQ(net.file_info().file_path, "/z.log");
    // Writing twice gives the same bytes.
    EXPECT_EQ(to_json_string(file).value(), to_json_string(file).value());
}

// as_file_metadata and as_network_metadata each return a pointer to the held value for the
// matching kind and nullptr for the other; type_id tells only the outer kind apart, so Pgp and
// Multiple file metadata share one id.
TEST(ScannedObject, FindingInterfaceTellsTheKindsApart) {
    OnPremCryptographicMetadata file = CryptographicMetadata{cm::Pgp{pgp::Signature{}}};
    OnPremCryptographicMetadata file2 = CryptographicMetadata{cm::Multiple{{}}};
    OnPremCryptographicMetadata net = CryptographicNetworkMetadata{netmeta::Zeek{{}}};
    ASSERT_NE(file.as_file_metadata(), nullptr);
    EXPECT_EQ(file.as_network_metadata(), nullptr);
    EXPECT_EQ(net.as_file_metadata(), nullptr);
    ASSERT_NE(net.as_network_metadata(), nullptr);
    // The generic as_any().as<T>() view also yields nullptr when T is not the held kind.
    EXPECT_EQ(net.as_any().as<CryptographicMetadata>(), nullptr);
    EXPECT_EQ(file.type_id(), file2.type_id());
    EXPECT_NE(file.type_id(), net.type_id());
    // Neither form adds an outer tag for the wrapper: the dump and the JSON show only the held
    // metadata.
    EXPECT_EQ(dump(file), "Pgp(Signature(PgpSignatureMetadata))");
    EXPECT_EQ(to_json_string(net).value(), R"({"zeek":[]})");
    // Changing the original through its pointer after copying leaves the copy's dump unchanged, so
    // the copy holds its own value.
    OnPremCryptographicMetadata copy = file;
    file.as_file_metadata()->v = cm::Multiple{{}};
    EXPECT_EQ(dump(copy), "Pgp(Signature(PgpSignatureMetadata))");
}

// Hostile texts anywhere in a finding still give valid JSON, and a JSON reader gets back the
// text (ill-formed UTF-8 as U+FFFD).
TEST(ScannedObject, HostileTextsGiveValidJson) {
    // The text mixes a quote, a backslash, control bytes, DEL, newline and tab, an embedded NUL
    // (appended separately since a literal would stop there), a valid two-byte é, a lone 0xFF and
    // a cut-off three-byte sequence before the slash.
    const std::string hostile = std::string("q\"b\\\x01\x1f\x7f\n\t") + '\0' + "\xC3\xA9\xFF\xE2\x82/";
    // The text goes in as a name-map key and value, a plain text field, and the name and curve of
    // an Other algorithm; the validity end is the largest uint64.
    CertificateMetadata c{NameMap{{hostile, hostile}}, std::nullopt, hostile, 0, ~0ULL, alg::Other{0, hostile, Curve::other(hostile)},
                          alg::Unknown{}, Bytes{0, 255}};
    JweHeaderMetadata h{};
    // Boxing the certificate inside the JWE header's key puts the text one level deeper, so nested
    // metadata must be escaped as well.
    h.jwk = model_types::Box<CryptographicMetadata>(cm::Certificate{c});
    h.critical = std::vector<std::string>{hostile};
    CryptographicMetadata f = cm::Multiple{{cm::Certificate{c}, cm::Jwt{JwtMetadata{jwt::JweHeader{h}, {}}}, cm::Ssh{ssh::OpenSshPublicKey{{hostile, {}}}}}};
    OnPremAgentScannedObject o = scanned::Filesystem{{FileInfo{hostile, 1, root_permissions(), 2}, f}};
    const std::string json = to_json_string(o).value();
    nlohmann::json parsed;
    ASSERT_NO_THROW(parsed = nlohmann::json::parse(json));
    // Each ill-formed piece, the lone 0xFF and the cut-off sequence, becomes one U+FFFD (EF BF
    // BD), while the NUL, the control bytes and é come back as they were.
    const std::string expected = std::string("q\"b\\\x01\x1f\x7f\n\t") + '\0' + "\xC3\xA9\xEF\xBF\xBD\xEF\xBF\xBD/";
    EXPECT_EQ(parsed["Filesystem"]["file_info"]["file_path"], expected);
    // The name-map key is looked up by its decoded text, so keys go through the same escaping as
    // values.
    EXPECT_EQ(parsed["Filesystem"]["metadata"]["multiple"][0]["certificate"]["subject_cn"][expected], expected);
    EXPECT_EQ(parsed["Filesystem"]["metadata"]["multiple"][0]["certificate"]["valid_to_unix_millis"].get<std::uint64_t>(), ~0ULL);
    // Every control byte, NUL and newline included, must be escaped; bytes of 0x80 and above pass
    // because the check is on unsigned values.
    for (char ch : json) EXPECT_TRUE(static_cast<unsigned char>(ch) >= 0x20) << "raw control byte in JSON";
    // The one-line dump escapes the newline too, so it holds no raw line break.
    EXPECT_EQ(dump(o).find('\n'), std::string::npos);
}

}  // namespace
