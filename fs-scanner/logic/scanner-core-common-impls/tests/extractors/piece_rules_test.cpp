// The three piece rules of the extractor family: which pieces reach an extractor's entry.

#include <gtest/gtest.h>

#include "scanner_core_common_impls/extractors/extractor_base.hpp"
#include "test_support.hpp"

namespace scanner_core_common_impls::extractors {
namespace {

using namespace extractors_test;

// Entries that report the bytes they were given as a finding's serial, so a test sees what was selected.
scanner_core_traits::ExtractResult echo(std::span<const std::uint8_t> bytes) {
    // The received bytes go into serial, the only field set, so selected() can read them back from
    // the Certificate record.
    fs_scan_models::CertificateMetadata m;
    m.serial.assign(bytes.begin(), bytes.end());
    return fs_scan_models::OnPremCryptographicMetadata{fs_scan_models::CryptographicMetadata{fs_scan_models::cm::Certificate{m}}};
}
// The three extractors share echo and differ only in their base, so any difference in which pieces
// reach them comes from the base's piece rule.
struct RuleD final : DerExtractor<RuleD> {
    static scanner_core_traits::ExtractResult extract_from_der(std::span<const std::uint8_t> b) { return echo(b); }
};
struct RuleK final : KeyDerExtractor<RuleK> {
    static scanner_core_traits::ExtractResult extract_from_der(std::span<const std::uint8_t> b) { return echo(b); }
};
struct RuleT final : TextExtractor<RuleT> {
    // matches is overridden only to complete the class; the test never calls it and goes straight
    // to operation.
    bool matches(const std::filesystem::path&, const scanner_core_traits::ContentReader&,
                 scanner_core_traits::FileStorageMap&) const override { return true; }
    static scanner_core_traits::ExtractResult extract_from_bytes(std::span<const std::uint8_t> b) { return echo(b); }
};

// Runs a rule's operation on one piece and returns the bytes its entry received. It gives nullopt
// when operation fails or yields no finding, which is how a rejected piece shows.
template <class Rule>
std::optional<std::string> selected(const FileContents& piece) {
    auto result = Rule::operation(piece, "path");
    if (!result || !*result) return std::nullopt;
    const fs_scan_models::CryptographicMetadata* file = (*result)->as_file_metadata();
    return file->get_if<fs_scan_models::cm::Certificate>()->value.serial;
}

TEST(PieceRules, WhichPiecesReachTheEntry) {
    // A SubjectPublicKeyInfo (Ed25519) and a certificate, both single complete DER values.
    const Bytes spki = seq({seq({oid({0x2B, 0x65, 0x70})}), tlv(0x03, Bytes(33, 0x00))});
    const Bytes cert = fixture("cert_rsa_sha256.der");
    // Expected values are strings because serial is compared as one.
    const std::string spki_s(spki.begin(), spki.end()), cert_s(cert.begin(), cert.end());
    auto shared = [](const Bytes& b) { return scanner_core_traits::SharedBytes(b); };
    struct Case {
        const char* what;
        FileContents piece;
        std::optional<std::string> d, k, t;
    };
    // Expected outcomes: the DER rule takes DER pieces and DER PEM blocks under any label. The key
    // rule takes the same pieces except the certificate. The text rule takes raw pieces and
    // non-DER PEM blocks. No rule passes a network log.
    const Case cases[] = {
        {"der spki", {FileContents::Der{shared(spki)}}, spki_s, spki_s, std::nullopt},
        {"der certificate", {FileContents::Der{shared(cert)}}, cert_s, std::nullopt, std::nullopt},
        {"raw", {FileContents::Raw{shared(text("abc"))}}, std::nullopt, std::nullopt, "abc"},
        {"pem der, any label", {FileContents::PemBlock{{"WHATEVER", spki}, true}}, spki_s, spki_s, std::nullopt},
        {"pem text", {FileContents::PemBlock{{"OPENSSH PRIVATE KEY", text("xyz")}, false}}, std::nullopt,
         std::nullopt, "xyz"},
        {"network log", {FileContents::NetworkLog{NetworkLogType::Http, shared(text("{}"))}}, std::nullopt,
         std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(selected<RuleD>(c.piece), c.d) << c.what;
        EXPECT_EQ(selected<RuleK>(c.piece), c.k) << c.what;
        EXPECT_EQ(selected<RuleT>(c.piece), c.t) << c.what;
    }
}

}  // namespace
}  // namespace scanner_core_common_impls::extractors
