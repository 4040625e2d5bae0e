// PgpMatchAndExtract: the first-byte table, the match rule, and every key and message kind on GnuPG's
// files, binary and armoured (with the checksum line, as a raw piece; without it, as a PEM block).

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <set>
#include <string>

#include "file_harness.hpp"
#include "pgp_test_support.hpp"
#include "robustness.hpp"
#include "scanner_core_common_impls/der/der_reader.hpp"
#include "scanner_core_common_impls/extractors/pgp.hpp"
#include "scanner_core_common_impls/pem/pem_parser.hpp"
#include "scanner_core_common_impls/pgp/grammar.hpp"

namespace scanner_core_common_impls::extractors {
namespace {

using namespace extractors_test;
namespace fsm = fs_scan_models;
using fsm::PgpMessageType;

const fsm::PgpMetadata kPublic = fsm::pgp::PublicKey{}, kSecret = fsm::pgp::PrivateKey{},
                       kSignature = fsm::pgp::Signature{};
fsm::PgpMetadata message(PgpMessageType t) { return fsm::pgp::Message{t}; }

// What the entry gives for `bytes`: the PGP record, or nullopt for no finding.
std::optional<fsm::PgpMetadata> entry(const Bytes& bytes) {
    auto r = PgpMatchAndExtract::extract_from_bytes(bytes);
    EXPECT_TRUE(r.has_value()) << "the entry never fails";
    if (!r || !*r) return std::nullopt;
    const auto* file = (*r)->as_file_metadata();
    const auto* pgp = file ? file->get_if<fsm::cm::Pgp>() : nullptr;
    EXPECT_NE(pgp, nullptr);
    if (!pgp) return std::nullopt;
    return pgp->value;
}

// The PGP extractor's report for a whole file run through the extractor list, if it made one.
std::optional<fsm::CryptographicMetadata> scanned(const Bytes& bytes) {
    for (auto& r : scan_bytes(bytes)) {
        if (r.slot == ExtractorSlot::Pgp) return r.finding;
    }
    return std::nullopt;
}
std::optional<fsm::CryptographicMetadata> as_finding(const std::optional<fsm::PgpMetadata>& m) {
    if (!m) return std::nullopt;
    return fsm::CryptographicMetadata{fsm::cm::Pgp{*m}};
}

// An in-memory reader with the POSIX reader's first look (read_head_into), so that the match phase knows a
// file no longer than its head to be whole, as in a scan.
class HeadLookReader final : public scanner_core_traits::ContentReader {
public:
    explicit HeadLookReader(const Bytes& bytes) : memory_(bytes), bytes_(bytes) {}
    scanner_core_traits::ChunkStream read() const override { return memory_.read(); }
    scanner_core_traits::SizeResult size() const override { return memory_.size(); }
    std::expected<fsm::Permissions, scanner_core_traits::IoError> permissions() const override {
        return memory_.permissions();
    }
    std::expected<scanner_core_traits::UtcDateTime, scanner_core_traits::IoError> modification_date_time()
        const override {
        return memory_.modification_date_time();
    }
    std::optional<scanner_core_traits::HeadRead> read_head_into(std::uint64_t limit, std::uint64_t max_size,
                                                                std::vector<std::uint8_t>& out) const override {
        scanner_core_traits::HeadRead head;
        head.regular = true;
        head.size = scanner_core_traits::SizeResult(std::optional<std::uint64_t>(bytes_.size()));
        if (bytes_.empty() || bytes_.size() > max_size) return head;
        const auto n = static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(limit, bytes_.size()));
        out.insert(out.end(), bytes_.begin(), bytes_.begin() + n);
        return head;
    }

private:
    MemoryReader memory_;
    Bytes bytes_;
};

// The PGP extractor's `matches` for a file read as a scan reads it.
bool matches_in_scan(const Bytes& bytes) {
    test_support::TempDir dir;
    const auto path = dir.write("f", bytes);
    HeadLookReader reader(bytes);
    scanner_core_traits::FileStorageMap storage;
    return PgpMatchAndExtract{}.matches(path, reader, storage);
}


TEST(PgpHeaderBytes, TheHeaderListAndItsSeventyEightFirstBytes) {
    const auto headers = get_possible_pgp_header_first_byte_values();
    ASSERT_EQ(headers.size(), 126u);
    // The first of each group of 18: tag 1 in each length form, then the indeterminate headers.
    EXPECT_EQ(headers[0], (Bytes{0x84, 0xFF}));
    EXPECT_EQ(headers[18], (Bytes{0x85, 0xFF, 0xFF}));
    EXPECT_EQ(headers[36], (Bytes{0x86, 0x00, 0x01, 0x00, 0x01}));
    EXPECT_EQ(headers[54], (Bytes{0xC1, 0xBF}));
    EXPECT_EQ(headers[72], (Bytes{0xC1, 0xDF, 0xFF}));
    EXPECT_EQ(headers[90], (Bytes{0xC1, 0xFF, 0x00, 0x00, 0x20, 0xC1}));
    EXPECT_EQ(headers[108], (Bytes{0x87}));
    // Tags 17, 18, 19 and 21 in the old format wrap into 0xC4 to 0xD7.
    EXPECT_EQ(headers[14], (Bytes{0xC4, 0xFF}));
    EXPECT_EQ(headers[125], (Bytes{0xD7}));

    std::set<int> expected;
    for (int b = 0x84; b <= 0xBB; ++b) expected.insert(b);
    for (int b = 0xC1; b <= 0xCF; ++b) expected.insert(b);
    for (int b = 0xD1; b <= 0xD7; ++b) expected.insert(b);
    ASSERT_EQ(expected.size(), 78u);
    std::set<int> first;
    for (const auto& h : headers) first.insert(h.front());
    EXPECT_EQ(first, expected);
    const auto& table = pgp_header_bytes();
    EXPECT_EQ(table.headers, headers);
    for (int b = 0; b < 256; ++b) EXPECT_EQ(table.first_bytes[static_cast<std::size_t>(b)], expected.count(b) == 1) << b;
}

TEST(PgpMatch, FirstByteOrPem) {
    // Not PEM text: the first byte decides, where the head does not rule the file out ("-----BEGIN" in it
    // keeps a file in, for the PEM blocks of the extract phase).
    const auto& table = pgp_header_bytes();
    for (int b = 0; b < 256; ++b) {
        const Bytes bytes = cat({{static_cast<std::uint8_t>(b)}, text("-----BEGIN")});
        EXPECT_EQ(matches_bytes<PgpMatchAndExtract>(bytes), table.first_bytes[static_cast<std::size_t>(b)]) << b;
    }
    EXPECT_TRUE(matches_bytes<PgpMatchAndExtract>({0xC4}));
    EXPECT_FALSE(matches_bytes<PgpMatchAndExtract>({}));
    EXPECT_TRUE(matches_bytes<PgpMatchAndExtract>(fixture("pgp/key_pub.asc")));
    EXPECT_TRUE(matches_bytes<PgpMatchAndExtract>(fixture("cert_rsa_sha256.pem")));
    // PEM_REGEX finds the BEGIN line anywhere in the first 1024 bytes, after GnuPG's guard colon too.
    EXPECT_TRUE(matches_bytes<PgpMatchAndExtract>(fixture("pgp/revocation_colon.asc")));
}

struct KindCase {
    const char* file;
    std::optional<fsm::PgpMetadata> expected;
};
const KindCase kGnupgFiles[] = {
    {"pgp/key_pub.gpg", kPublic},
    {"pgp/key_pub.asc", kPublic},
    {"pgp/key_pub_rsa.gpg", kPublic},
    {"pgp/key_pub_nocrc.asc", kPublic},
    // a checksum line that disagrees with the data, or is malformed, is read as if it were absent
    {"pgp/key_pub_badcrc.asc", kPublic},
    {"pgp/key_pub_crc_malformed.asc", kPublic},
    // the unused bits of the last Base64 group set, the checksum line GnuPG's
    {"pgp/key_pub_pad_bits.asc", kPublic},
    {"pgp/keyring3.gpg", kPublic},
    {"pgp/keyring3.asc", kPublic},
    {"pgp/key_uid_nosig.gpg", kPublic},
    {"pgp/key_sec.gpg", kSecret},
    {"pgp/key_sec.asc", kSecret},
    {"pgp/key_sec_then_pub.gpg", kSecret},
    {"pgp/key_sec_pgp2.asc", kSecret},
    {"pgp/msg_literal.gpg", message(PgpMessageType::Literal)},
    {"pgp/msg_literal.asc", message(PgpMessageType::Literal)},
    {"pgp/msg_literal_stream.gpg", message(PgpMessageType::Literal)},
    {"pgp/msg_compressed.gpg", message(PgpMessageType::Compressed)},
    {"pgp/msg_compressed.asc", message(PgpMessageType::Compressed)},
    {"pgp/msg_signed.gpg", message(PgpMessageType::Signed)},
    {"pgp/msg_signed.asc", message(PgpMessageType::Signed)},
    {"pgp/sig_detached.sig", message(PgpMessageType::Signed)},
    {"pgp/sig_detached.asc", message(PgpMessageType::Signed)},
    {"pgp/msg_symmetric.gpg", message(PgpMessageType::Encrypted)},
    {"pgp/msg_symmetric.asc", message(PgpMessageType::Encrypted)},
    {"pgp/msg_symmetric_stream.gpg", message(PgpMessageType::Encrypted)},
    {"pgp/msg_encrypted.gpg", message(PgpMessageType::Encrypted)},
    {"pgp/msg_encrypted.asc", message(PgpMessageType::Encrypted)},
    {"pgp/revocation.asc", message(PgpMessageType::Signed)},
    {"pgp/revocation_colon.asc", std::nullopt},
    {"pgp/clearsigned.asc", std::nullopt},
};

TEST(PgpExtractor, EveryKindOfGnupgFileThroughTheScan) {
    for (const KindCase& c : kGnupgFiles) {
        const Bytes bytes = fixture(c.file);
        EXPECT_EQ(entry(bytes), c.expected) << c.file;
        EXPECT_EQ(scanned(bytes), as_finding(c.expected)) << c.file;
        if (c.expected) {
            EXPECT_TRUE(matches_bytes<PgpMatchAndExtract>(bytes)) << c.file;
            EXPECT_TRUE(matches_in_scan(bytes)) << c.file;
        }
    }
}

TEST(PgpExtractor, ArmourWithoutItsChecksumLineComesAsAPemBlock) {
    for (const KindCase& c : kGnupgFiles) {
        const std::string name = c.file;
        if (!name.ends_with(".asc") || name.find("revocation") != std::string::npos ||
            name.find("nocrc") != std::string::npos || !c.expected)
            continue;
        const Bytes with = fixture(c.file);
        const Bytes without = without_checksum_line(with);
        // GnuPG's checksum line is no Base64, so the PEM split refuses that file: it is a raw piece.
        EXPECT_FALSE(pem::parse_blocks(with).has_value() && !pem::parse_blocks(with)->empty()) << c.file;
        auto blocks = pem::parse_blocks(without);
        ASSERT_TRUE(blocks.has_value() && blocks->size() == 1) << c.file;
        EXPECT_EQ(entry((*blocks)[0].contents), c.expected) << c.file << ": the block's packets";
        EXPECT_EQ(scanned(without), as_finding(c.expected)) << c.file;
    }
}

// Short packets read as one DER value by accident; the extractor reads those pieces as well.
TEST(PgpExtractor, PacketsThatAreOneDerValueByAccident) {
    const Bytes detached = fixture("pgp/sig_detached.sig");
    ASSERT_LT(detached.size(), 130u);
    ASSERT_TRUE(der::check_is_complete_der(detached)) << "0x88, length below 128: a primitive [8]";
    const FileContents der{FileContents::Der{scanner_core_traits::SharedBytes(detached)}};
    const FileContents block{FileContents::PemBlock{{"PGP SIGNATURE", detached}, true}};
    const FileContents log{FileContents::NetworkLog{NetworkLogType::Http, scanner_core_traits::SharedBytes(detached)}};
    for (const FileContents* piece : {&der, &block}) {
        auto r = PgpMatchAndExtract::operation(*piece, "p");
        ASSERT_TRUE(r.has_value() && r->has_value());
        EXPECT_EQ(*(*r)->as_file_metadata(), (fsm::CryptographicMetadata{fsm::cm::Pgp{message(PgpMessageType::Signed)}}));
    }
    auto none = PgpMatchAndExtract::operation(log, "p");
    EXPECT_TRUE(none.has_value() && !none->has_value());
    // A certificate, a DER piece or a DER PEM block, is no OpenPGP data.
    const Bytes cert = fixture("cert_rsa_sha256.der");
    EXPECT_EQ(entry(cert), std::nullopt);
}

TEST(PgpExtractor, HandMadeVariants) {
    const Bytes pub = fixture("pgp/key_pub.gpg"), detached = fixture("pgp/sig_detached.sig");
    const Bytes literal = fixture("pgp/msg_literal.gpg");

    // The same key with new-format headers: first byte 0xC6.
    Bytes new_format;
    for (pgp::PacketReader r(pub); !r.at_end();) {
        auto p = r.next();
        ASSERT_TRUE(p.has_value());
        new_format = cat({new_format, packet(p->tag, Bytes(p->body.begin(), p->body.end()))});
    }
    ASSERT_EQ(new_format.front(), 0xC6);
    EXPECT_TRUE(matches_bytes<PgpMatchAndExtract>(new_format));
    EXPECT_EQ(scanned(new_format), as_finding(kPublic));

    struct Case {
        const char* what;
        Bytes bytes;
        std::optional<fsm::PgpMetadata> expected;
    };
    const Bytes sig = versioned(pgp::tag::Signature);
    const Case cases[] = {
        {"a signature before the signed data (no one-pass packet)", cat({detached, literal}),
         message(PgpMessageType::Signed)},
        {"a detached signature with a line feed after it: no message, no signature", cat({detached, text("\n")}),
         std::nullopt},
        {"a signature followed by a user ID", cat({sig, packet(pgp::tag::UserId, text("u"))}), kSignature},
        {"the same, armoured", text(armor("PGP SIGNATURE", cat({sig, packet(pgp::tag::UserId, text("u"))}))),
         kSignature},
        {"AEAD-encrypted data (GnuPG's OCB mode)", cat({versioned(pgp::tag::SymmetricKeyEncryptedSessionKey, 5),
                                                         packet(pgp::tag::AeadEncryptedData, {1, 9, 2, 16})}),
         message(PgpMessageType::Encrypted)},
        {"a version 6 key with a post-quantum algorithm number",
         cat({packet(pgp::tag::PublicKey, {6, 0, 0, 0, 0, 30, 0, 0, 0, 0}), packet(pgp::tag::UserId, text("u"))}),
         kPublic},
        {"a mail body around GnuPG's armour",
         cat({text("Hi,\r\nthe key:\r\n\r\n"), fixture("pgp/key_pub.asc"), text("\r\n-- \r\nAlice\r\n")}), kPublic},
        {"the same with a Latin-1 letter in the text: no armour read",
         cat({text("Gr\xFC\xDF" "e\n"), fixture("pgp/key_pub.asc")}), std::nullopt},
        {"binary garbage with a header first byte", {0x99, 0xFF, 0xFF, 0x01, 0xFE, 0x80}, std::nullopt},
        // Python bytecode heads: 3.12's reads as a 13-byte literal packet followed by bytes that are no packet;
        // 3.11's as a bare symmetrically encrypted data packet running to the end of the file.
        {"a Python 3.12 .pyc", {0xCB, 0x0D, 0x0D, 0x0A, 0, 0, 0, 0, 0x80, 0x16, 0xCF, 0x12, 0x83, 0x1A, 0, 0, 0xE3, 0, 0},
         std::nullopt},
        {"a Python 3.11 .pyc", {0xA7, 0x0D, 0x0D, 0x0A, 0, 0, 0, 0, 0xD2, 0x91, 0x32, 0x64, 0x10, 0x32, 0, 0, 0xE3, 0},
         std::nullopt},
        {"the same after a session key: an encrypted message",
         cat({versioned(pgp::tag::SymmetricKeyEncryptedSessionKey), {0xA7, 0x0D, 0x0D, 0x0A, 0, 0, 0, 0}}),
         message(PgpMessageType::Encrypted)},
        {"a PGP 2.6 style secret key armour without its checksum line",
         without_checksum_line(fixture("pgp/key_sec_pgp2.asc")), kSecret},
        {"GnuPG's key, the unused bits of its last Base64 group set, with a checksum line that disagrees",
         with_checksum_line(fixture("pgp/key_pub_pad_bits.asc"), "AAAA"), kPublic},
        {"the same with a malformed checksum line", with_checksum_line(fixture("pgp/key_pub_pad_bits.asc"), "AA"),
         kPublic},
        {"a bare trust packet", packet(pgp::tag::Trust, {0}), std::nullopt},
        {"text", text("hello\n"), std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(entry(c.bytes), c.expected) << c.what;
}

// Files that hold no OpenPGP data although their first byte is a packet header's: no extractor of the
// list reports them, and the PGP extractor's `matches` refuses them from their first 1024 bytes, without
// the file being read whole.
TEST(PgpExtractor, NonOpenPgpHeadsGiveNoRecordThroughTheWholeList) {
    std::mt19937 rng(20);
    auto random = [&rng](std::size_t n) {
        Bytes out(n);
        for (auto& b : out) b = static_cast<std::uint8_t>(rng());
        return out;
    };
    const Bytes pub = fixture("pgp/key_pub.gpg");
    // The packets of a file that come before the first packet with one of `tags`.
    auto packets_before = [](const Bytes& file, std::initializer_list<std::uint8_t> tags) {
        pgp::PacketReader r(file);
        while (!r.at_end()) {
            auto p = r.peek();
            if (!p || std::find(tags.begin(), tags.end(), p->tag) != tags.end()) break;
            (void)r.next();
        }
        return Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(r.offset()));
    };
    const Bytes pub_to_first_signature = packets_before(pub, {pgp::tag::Signature});
    const Bytes first_key_packet = packets_before(pub, {pgp::tag::UserId});
    struct Case {
        const char* what;
        Bytes bytes;
    };
    const Case cases[] = {
        {"a Python 3.11 .pyc (py_compile)", fixture("pgp/not_pgp/py311.pyc")},
        {"a small Python 3.11 .pyc (py_compile)", fixture("pgp/not_pgp/py311_small.pyc")},
        {"a Python 3.12 .pyc", fixture("pgp/not_pgp/py312.pyc")},
        {"a PNG image", fixture("pgp/not_pgp/image.png")},
        {"A7 followed by random bytes", cat({{0xA7}, random(5000)})},
        {"9B 04 followed by random bytes", cat({{0x9B, 0x04}, random(5000)})},
        {"a key packet followed by random bytes", cat({first_key_packet, {0x17}, random(5000)})},
        {"a key packet followed by random bytes, short", cat({first_key_packet, random(300)})},
        {"a key export cut in the middle of a signature",
         Bytes(pub.begin(), pub.begin() + static_cast<std::ptrdiff_t>(pub_to_first_signature.size() + 40))},
        {"a literal packet followed by a key", cat({fixture("pgp/msg_literal.gpg"), pub})},
        {"a signature followed by a zero byte and text", cat({fixture("pgp/sig_detached.sig"), {0}, text("text\n")})},
        {"public-key session keys alone",
         packets_before(fixture("pgp/msg_encrypted.gpg"), {pgp::tag::SymEncryptedIntegrityProtectedData})},
        {"a symmetric session key alone",
         packets_before(fixture("pgp/msg_symmetric.gpg"), {pgp::tag::SymEncryptedIntegrityProtectedData})},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(scan_bytes(c.bytes).empty()) << c.what;
        EXPECT_EQ(entry(c.bytes), std::nullopt) << c.what;
        EXPECT_FALSE(matches_in_scan(c.bytes)) << c.what << ": the head rules it out";
    }
    ASSERT_EQ(fixture("pgp/not_pgp/py311.pyc").front(), 0xA7);
    ASSERT_GT(fixture("pgp/not_pgp/py311.pyc").size(), 1024u) << "its head is not the whole file";
    ASSERT_EQ(fixture("pgp/not_pgp/py312.pyc").front(), 0xCB);
}

// What `matches` refuses, `extract` would have found nothing in: every OpenPGP fixture and non-OpenPGP
// file, whole, cut short and bit-flipped, through both with the same storage.
TEST(PgpMatch, RefusesOnlyWhatExtractFindsNothingIn) {
    test_support::TempDir dir;
    const auto path = dir.write("f", Bytes{0});
    const PgpMatchAndExtract pgp_extractor;
    std::size_t refused = 0;
    // 1,000 bytes of marker packets before an input put its start at the end of the match phase's head.
    Bytes markers;
    while (markers.size() < 1000) markers = cat({markers, packet(pgp::tag::Marker, text("PGP"))});
    auto check_with = [&](const scanner_core_traits::ContentReader& reader) {
        scanner_core_traits::FileStorageMap storage;
        if (pgp_extractor.matches(path, reader, storage)) return;
        ++refused;
        auto r = pgp_extractor.extract(path, reader, storage);
        EXPECT_TRUE(r.has_value() && !r->has_value()) << "refused, yet a finding";
    };
    auto check = [&](const Bytes& input) {
        for (const Bytes& i : {input, cat({markers, input})}) {
            check_with(MemoryReader(i));    // the head alone
            check_with(HeadLookReader(i));  // known whole when it is no longer than the head
        }
    };
    auto inputs = fixture_inputs("pgp");
    for (auto& i : fixture_inputs("pgp/not_pgp")) inputs.push_back(std::move(i));
    for (const auto& [name, bytes] : inputs) {
        SCOPED_TRACE(name);
        for_each_damaged(bytes, check);
    }
    EXPECT_GT(refused, 1000u);
}

TEST(PgpExtractor, SeveralPemBlocksGiveOneFindingEach) {
    const Bytes file = cat({without_checksum_line(fixture("pgp/key_pub.asc")), text("\n"),
                            without_checksum_line(fixture("pgp/sig_detached.asc"))});
    EXPECT_EQ(scanned(file), (std::optional<fsm::CryptographicMetadata>{fsm::cm::Multiple{
                                 {fsm::cm::Pgp{kPublic}, fsm::cm::Pgp{message(PgpMessageType::Signed)}}}}));
}

TEST(PgpExtractor, AMillionSignaturePacketsThroughTheWholeList) {
    const Bytes sig = versioned(pgp::tag::Signature);
    Bytes file(sig.size() * 1'000'000);
    for (std::size_t i = 0; i < file.size(); ++i) file[i] = sig[i % sig.size()];
    EXPECT_EQ(scanned(file), as_finding(message(PgpMessageType::Signed)));
}

// Every OpenPGP fixture (and the packets of each PEM block in them), cut short and bit-flipped, through
// the entry and each reader.
TEST(PgpExtractor, TruncatedAndBitFlippedFixtures) {
    auto run = [](const Bytes& input) {
        (void)PgpMatchAndExtract::extract_from_bytes(input);
        (void)pgp::read_armor(std::string_view(reinterpret_cast<const char*>(input.data()), input.size()));
        (void)pgp::read_transferable_public_key(input);
        (void)pgp::read_transferable_secret_key(input);
        (void)pgp::read_message(input);
        (void)pgp::read_standalone_signature(input);
    };
    for (const auto& [name, bytes] : fixture_inputs("pgp")) {
        SCOPED_TRACE(name);
        for_each_truncation(bytes, run);
        for_each_bit_flip(bytes, run);
    }
}

}  // namespace
}  // namespace scanner_core_common_impls::extractors
