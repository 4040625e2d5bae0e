/*
 * Tests the extract phase of the scanner. classify_contents turns a file's bytes into Raw, Der,
 * PEM-block or network-log pieces, and populate_extract_data reads a file once into its
 * FileStorageMap entry. The extract_default and extract_network_default drivers then merge the
 * findings of each piece. Helpers turn a classification into a short text (describe) and build
 * inputs such as nested DER sequences or PEM files with chosen labels. ScriptedExtractor answers
 * each PEM block by its label, so the driver tests decide which piece gives a finding, an error,
 * nothing or an exception. FakeReader counts its reads, and the tests use that count to show that
 * a path already populated is not read again.
 */
#include "scanner_core_common_impls/extract_phase.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "fake_reader.hpp"
#include "model_types/dump.hpp"
#include "scanner_core_common_impls/content_readers/local_file_readers.hpp"
#include "scanner_core_common_impls/extract_default.hpp"
#include "scanner_core_common_impls/file_contents.hpp"

using namespace scanner_core_common_impls;
using test_support::FakeReader;
using IoError = scanner_core_traits::IoError;
namespace fsm = fs_scan_models;

namespace {

// Reads a fixture from the test source tree as raw bytes. A missing file fails the test through
// EXPECT_TRUE but still returns an empty string, so the case goes on with no input instead of
// stopping.
std::string fixture(const std::string& name) {
    std::ifstream in(std::string(TEST_SOURCE_DIR) + "/fixtures/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Copies the characters into a byte vector that SharedBytes then holds, so each call makes a fresh
// buffer.
SharedBytes bytes_of(const std::string& s) { return SharedBytes(std::vector<std::uint8_t>(s.begin(), s.end())); }

// A compact description of a classification: "Raw", "Der", "Pem(LABEL,der)", "NetworkLog(Http)", joined by "|"
// for Multiple.
std::string describe(const FileContents& piece) {
    // Checks the alternatives in turn. Anything that is not Raw, Der or a PEM block is read as a
    // network log, and its kind is named by enum_name. For a PEM block the text also tells whether
    // its contents were found to be DER.
    if (piece.holds<FileContents::Raw>()) return "Raw";
    if (piece.holds<FileContents::Der>()) return "Der";
    if (const auto* p = piece.get_if<FileContents::PemBlock>())
        return "Pem(" + p->pem.label + (p->is_der ? ",der)" : ",text)");
    return "NetworkLog(" + std::string(model_types::enum_name(piece.get_if<FileContents::NetworkLog>()->kind)) + ")";
}
std::string describe(const FileContentsData& data) {
    // Only the Multiple alternative gets the prefix, so a file of one piece and a file of several
    // pieces are told apart in the expected strings.
    std::string out = std::holds_alternative<FileContentsData::Multiple>(data.v) ? "Multiple:" : "";
    bool first = true;
    for (const auto& piece : data.pieces()) {
        out += (first ? "" : "|") + describe(piece);
        first = false;
    }
    return out;
}

std::string nested_sequences(std::size_t levels) {
    std::string v;
    // Each pass wraps the current string in a SEQUENCE tag 0x30 with a one-byte length. One level
    // gives 30 00, two give 30 02 30 00, and each level adds two bytes. At 51 levels the outer
    // length is 100, still a short-form length below 128, so the 50 and 51 cases differ only in
    // depth.
    for (std::size_t i = 0; i < levels; ++i) v = std::string{'\x30', static_cast<char>(v.size())} + v;
    return v;
}

}  // namespace

TEST(ExtractPhase, ClassificationOfWholeFiles) {
    const std::string cert_pem = fixture("cert.pem");
    const std::string cert_der = fixture("cert.der");
    const std::string good_block = "-----BEGIN A-----\nZm9v\n-----END A-----\n";
    // The keys are in upper case, and the second record holds only a timestamp; the file still has
    // to count as an HTTP log.
    const std::string http_log = "{\"TS\":1.5,\"METHOD\":\"GET\",\"Uri\":\"/\"}\n{\"ts\":2}\n";
    struct Case {
        const char* name;
        std::string bytes;
        std::string expected;
    };
    // A fault in any one block (a mismatched END label, bad Base64) makes the whole file Raw, even
    // though its first block is good. DER must be exactly one element with nothing after it, so
    // even a trailing line feed gives Raw. A long-form length 0x81 for a length under 128, and the
    // indefinite length 0x80, are refused. PEM inside a Zeek-like log wins over the log, and a
    // byte-order mark or text before BEGIN is passed over.
    const std::vector<Case> cases = {
        {"one certificate", cert_pem, "Pem(CERTIFICATE,der)"},
        {"chain of three", fixture("chain3.pem"), "Multiple:Pem(CERTIFICATE,der)|Pem(CERTIFICATE,der)|Pem(CERTIFICATE,der)"},
        {"END label mismatch", good_block + "-----BEGIN B-----\nZm9v\n-----END C-----\n", "Raw"},
        {"bad Base64 in the second block", good_block + "-----BEGIN B-----\nZm9v*\n-----END B-----\n", "Raw"},
        {"OpenSSH private key", fixture("openssh_ed25519.key"), "Pem(OPENSSH PRIVATE KEY,text)"},
        {"traditional encrypted key", fixture("rsa_traditional_encrypted.pem"), "Pem(RSA PRIVATE KEY,text)"},
        {"DER certificate", cert_der, "Der"},
        {"DER certificate and a line feed", cert_der + "\n", "Raw"},
        {"50 nested SEQUENCEs", nested_sequences(50), "Der"},
        {"51 nested SEQUENCEs", nested_sequences(51), "Raw"},
        {"non-minimal length", std::string("\x30\x81\x03\x02\x01\x05", 6), "Raw"},
        {"indefinite length", std::string("\x30\x80\x02\x01\x05\x00\x00", 7), "Raw"},
        {"NULL", std::string("\x05\x00", 2), "Der"},
        {"empty file", "", "Raw"},
        {"http log in upper case", http_log, "NetworkLog(Http)"},
        {"PGP armour with checksum", "-----BEGIN PGP MESSAGE-----\n\nZm9v\n=abcd\n-----END PGP MESSAGE-----\n", "Raw"},
        {"PGP armour without checksum", "-----BEGIN PGP MESSAGE-----\nVersion: x\n\nZm9v\n-----END PGP MESSAGE-----\n",
         "Pem(PGP MESSAGE,text)"},
        {"Zeek log that also holds PEM", "{\"query\":\"x\"}\n" + cert_pem, "Pem(CERTIFICATE,der)"},
        {"certificate after a UTF-8 byte-order mark", "\xEF\xBB\xBF" + cert_pem, "Pem(CERTIFICATE,der)"},
        {"certificate after text on its BEGIN line", "subject=CN x " + cert_pem, "Pem(CERTIFICATE,der)"},
        {"plain text", "hello world\n", "Raw"},
    };
    // Each case's name is streamed into a failure, so a broken case is named in the output.
    for (const auto& c : cases) EXPECT_EQ(describe(classify_contents(bytes_of(c.bytes))), c.expected) << c.name;
}

TEST(ExtractPhase, PiecesKeepBlockContentsAndShareTheFileBuffer) {
    const std::string pem = fixture("rsa_traditional_encrypted.pem");
    auto data = classify_contents(bytes_of(pem));
    // The encrypted key file holds one block, so the first piece is that block.
    const auto* block = data.pieces()[0].get_if<FileContents::PemBlock>();
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->pem.contents.size() % 16, 0u) << "only the encrypted body, no header text";
    EXPECT_EQ(block->pem.headers.substr(0, 23), "Proc-Type: 4,ENCRYPTED\n") << "the header lines kept apart";

    // The second line is a single 0xFF byte, not valid text. The file is still a network log, and
    // its piece spans every byte of it.
    const std::string log = "{\"METHOD\":\"GET\"}\n\xFF\n";
    const SharedBytes whole = bytes_of(log);
    auto net = classify_contents(whole);
    const auto* n = net.pieces()[0].get_if<FileContents::NetworkLog>();
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->bytes.data(), whole.data()) << "the piece refers to the file's buffer";
    // The size matches the whole file, trailing line included: the piece is not cut at the bad
    // line.
    EXPECT_EQ(n->bytes.size(), log.size());
}

TEST(ExtractPhase, WholeFileIsReadOnceAndAdoptedFromTheCache) {
    const std::string der = fixture("cert.der");
    // The FakeReader hands the DER over in two chunks (the first 100 bytes, then the rest), so the
    // caching reader must join them into one buffer.
    CachedFileReader<FakeReader> reader{FakeReader(test_support::chunks_script({der.substr(0, 100), der.substr(100)}))};
    FileStorageMap map;
    auto s = populate_extract_data("cert.der", reader, map);
    // A second populate of the same path must return the same storage object without reading
    // again, which the inner reader's count of one confirms.
    auto s2 = populate_extract_data("cert.der", reader, map);
    EXPECT_EQ(s.get(), s2.get());
    EXPECT_EQ(reader.inner().counters().reads.load(), 1);
    // extract_data is read only under a shared lock on extract_data_lock.
    std::shared_lock lock(s->extract_data_lock);
    ASSERT_TRUE(s->extract_data.populated && s->extract_data.contents);
    const auto* d = s->extract_data.contents->pieces()[0].get_if<FileContents::Der>();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->bytes.data(), reader.cached_contents()->data()) << "no copy besides the reader's cache";
}

TEST(ExtractPhase, FailedReadLeavesNoContentsAndIsNotRetried) {
    auto script = test_support::chunks_script({"abc"});
    // The script's chunk is followed by an ENOENT error, so every read of this reader fails.
    script->error = IoError::from_errno(ENOENT);
    FakeReader reader(script);

    // The path holds a double quote. The message writes it escaped once, and printing the error
    // escapes the message's quotes and backslashes once more. Code 2 is ENOENT.
    auto r = read_contents("a\"b", reader);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().to_string(),
              "ContentReaderError { message: \"Error while extracting contents from \\\"a\\\\\\\"b\\\"\", cause: "
              "Os { code: 2, kind: NotFound, message: \"No such file or directory\" } }");

    FileStorageMap map;
    // The read count is taken here because read_contents has already used one read.
    const int before = reader.counters().reads.load();
    auto s = populate_extract_data("p", reader, map);
    populate_extract_data("p", reader, map);
    // Only one read for two populates: a failed read is remembered, not retried.
    EXPECT_EQ(reader.counters().reads.load(), before + 1);
    std::shared_lock lock(s->extract_data_lock);
    // Both the flag inside extract_data and the atomic extract_data_populated are set after a
    // failure, but no contents are stored.
    EXPECT_TRUE(s->extract_data.populated);
    EXPECT_TRUE(s->extract_data_populated.load());
    EXPECT_FALSE(s->extract_data.contents.has_value());
}

TEST(ExtractPhase, ValidDerForPublicAndPrivateKeys) {
    const std::string pkcs8 = fixture("ed25519_pkcs8.der");
    // RFC 5958 v1 (version 1) with the [1] public key, built from the v0 key: what OpenSSL's own decoder refuses.
    std::string body = pkcs8.substr(2);  // SEQUENCE content: version, algorithm, key
    body[2] = '\x01';
    const std::string pub = fixture("ed25519_spki.der").substr(12);  // BIT STRING content of the SPKI
    // The public key is appended as a [1] implicit primitive field (tag 0x81) with a one-byte
    // length.
    body += std::string{'\x81', static_cast<char>(pub.size())} + pub;
    // The body is wrapped again as a SEQUENCE with a short-form length. This works only while the
    // body stays under 128 bytes.
    const std::string v1 = std::string{'\x30', static_cast<char>(body.size())} + body;
    std::string v2 = v1;
    // In v1 the bytes are 30 LL 02 01 VV, so index 4 is the version value. Making it 2 gives a
    // version the validator has to refuse.
    v2[4] = '\x02';

    // Wraps DER bytes as a Der piece.
    auto der_piece = [](const std::string& b) { return FileContents{FileContents::Der{bytes_of(b)}}; };
    struct Case {
        const char* name;
        FileContents piece;
        bool valid;
    };
    // Only PKCS#8 of version 0 or 1 and SubjectPublicKeyInfo pass. Certificates, PKCS#1, encrypted
    // PKCS#8, a trailing byte and Raw pieces fail. A PEM block passes only when it is marked as
    // DER.
    const std::vector<Case> cases = {
        {"Ed25519 PKCS#8 v0", der_piece(pkcs8), true},
        {"PKCS#8 v1 with public key", der_piece(v1), true},
        {"PKCS#8 version 2", der_piece(v2), false},
        {"Ed25519 SPKI", der_piece(fixture("ed25519_spki.der")), true},
        {"RSA SPKI", der_piece(fixture("rsa_spki.der")), true},
        {"certificate", der_piece(fixture("cert.der")), false},
        {"PKCS#1 RSA", der_piece(fixture("rsa_pkcs1.der")), false},
        {"encrypted PKCS#8", der_piece(fixture("rsa_pkcs8_encrypted.der")), false},
        {"PKCS#8 with trailing byte", FileContents{FileContents::Der{bytes_of(pkcs8 + std::string(1, '\0'))}}, false},
        {"Raw", FileContents{FileContents::Raw{bytes_of(pkcs8)}}, false},
        {"PEM block holding DER", FileContents{FileContents::PemBlock{PemBlock{"PRIVATE KEY", {pkcs8.begin(), pkcs8.end()}}, true}}, true},
        {"PEM block not DER", FileContents{FileContents::PemBlock{PemBlock{"PRIVATE KEY", {pkcs8.begin(), pkcs8.end()}}, false}}, false},
    };
    for (const auto& c : cases) {
        auto view = c.piece.get_valid_der_for_pub_priv_key();
        EXPECT_EQ(view.has_value(), c.valid) << c.name;
        if (view) {
            // A valid result must point into the piece's own DER bytes, never into a copy.
            EXPECT_EQ(view->data(), c.piece.der_bytes()->data()) << c.name << ": a view, not a copy";
        }
    }
}

// ---- the drivers ---------------------------------------------------------------------------------------

namespace {

// A file finding of a PGP message of the given type.
fsm::CryptographicMetadata pgp(fsm::PgpMessageType t) {
    return fsm::cm::Pgp{fsm::PgpMetadata{fsm::pgp::Message{t}}};
}
// A Zeek DNS record with only its query set, so the network driver test can tell records apart by
// query.
fsm::ZeekMetadata dns(const std::string& q) {
    fsm::DnsMetadata d{};
    d.query = q;
    return fsm::zeek::ZeekDns{d};
}

// Answers by the label of each PEM block piece.
struct ScriptedExtractor {
    // Every piece the drivers hand over comes from pem_file, so each is a PEM block. A label not
    // listed here (such as NONE) gives an empty OptionalFinding, and NET1 and NET2 give network
    // findings instead of file findings.
    static scanner_core_traits::ExtractResult operation(const FileContents& piece, const std::filesystem::path&) {
        const std::string& label = piece.get_if<FileContents::PemBlock>()->pem.label;
        if (label == "LITERAL") return Finding(pgp(fsm::PgpMessageType::Literal));
        if (label == "SIGNED") return Finding(pgp(fsm::PgpMessageType::Signed));
        if (label == "ERROR") return std::unexpected(scanner_core_traits::types::misc_error("boom"));
        if (label == "THROW") throw std::runtime_error("boom");
        if (label == "NO MEMORY") throw std::bad_alloc();
        if (label == "NET1") return Finding(fsm::CryptographicNetworkMetadata(fsm::netmeta::Zeek{{dns("r1"), dns("r2")}}));
        if (label == "NET2") return Finding(fsm::CryptographicNetworkMetadata(fsm::netmeta::Zeek{{dns("r3")}}));
        return OptionalFinding{};
    }
};

std::string pem_file(const std::vector<std::string>& labels) {
    std::string out;
    // One block per label, in the given order, each with the same short Base64 body, so each label
    // makes one PEM piece.
    for (const auto& l : labels) out += "-----BEGIN " + l + "-----\nZm9v\n-----END " + l + "-----\n";
    return out;
}

std::string run_file_driver(const std::vector<std::string>& labels) {
    FakeReader reader(test_support::chunks_script({pem_file(labels)}));
    FileStorageMap map;
    auto r = extract_default<ScriptedExtractor>("f", reader, map);
    EXPECT_TRUE(r.has_value());
    // The driver's result must not be an error. An empty finding is written as "none", and
    // anything else as the model's dump text.
    return *r ? model_types::dump(**r) : "none";
}

std::string run_network_driver(const std::vector<std::string>& labels) {
    FakeReader reader(test_support::chunks_script({pem_file(labels)}));
    FileStorageMap map;
    auto r = extract_network_default<ScriptedExtractor>("f", reader, map);
    EXPECT_TRUE(r.has_value());
    if (!*r) return "none";
    std::string queries;
    // Gathers the DNS query of each merged record, in order, each followed by a comma.
    for (const auto& rec : (*r)->as_network_metadata()->records())
        queries += *std::get<fsm::zeek::ZeekDns>(rec.v).value.query + ",";
    return queries;
}

}  // namespace

TEST(ExtractDrivers, MergeInPieceOrder) {
    // The file driver drops errors, empty results, std::runtime_error and network findings. Two or
    // more file findings become a Multiple in piece order, a lone one stays bare, and if every
    // piece is dropped the result is none. A std::bad_alloc is not dropped but propagates.
    EXPECT_EQ(run_file_driver({"LITERAL", "ERROR", "SIGNED"}), "Multiple([Pgp(Message(Literal)), Pgp(Message(Signed))])");
    EXPECT_EQ(run_file_driver({"NONE", "LITERAL"}), "Pgp(Message(Literal))");
    EXPECT_EQ(run_file_driver({"NET1", "SIGNED"}), "Pgp(Message(Signed))");
    EXPECT_EQ(run_file_driver({"THROW", "LITERAL"}), "Pgp(Message(Literal))");
    // Memory that runs out is no piece that holds nothing: it goes up, for the file to be an error item.
    EXPECT_THROW(run_file_driver({"LITERAL", "NO MEMORY", "SIGNED"}), std::bad_alloc);
    EXPECT_THROW(run_network_driver({"NET1", "NO MEMORY"}), std::bad_alloc);
    EXPECT_EQ(run_file_driver({"NONE", "ERROR"}), "none");
    EXPECT_EQ(run_file_driver({"LITERAL"}), "Pgp(Message(Literal))");

    // The network driver joins the records of all network findings in piece order and passes over
    // file findings.
    EXPECT_EQ(run_network_driver({"NET1", "NONE", "NET2"}), "r1,r2,r3,");
    EXPECT_EQ(run_network_driver({"LITERAL", "NET2"}), "r3,");
    EXPECT_EQ(run_network_driver({"LITERAL", "ERROR"}), "none");
}

TEST(ExtractDrivers, SecondExtractDoesNoReadAndNoClassification) {
    FakeReader reader(test_support::chunks_script({pem_file({"LITERAL", "SIGNED"})}));
    FileStorageMap map;
    extract_default<ScriptedExtractor>("f", reader, map);
    // The second extraction uses the stored classification: the read count stays at one, and the
    // merged result is still a Multiple.
    auto again = extract_default<ScriptedExtractor>("f", reader, map);
    EXPECT_EQ(reader.counters().reads.load(), 1);
    ASSERT_TRUE(again.has_value() && again->has_value());
    EXPECT_NE((*again)->as_file_metadata()->get_if<fsm::cm::Multiple>(), nullptr);
}
