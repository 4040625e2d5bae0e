// SshMatchAndExtract: its match rule, every row of its algorithm, cipher, key-pair and PuTTY key-type
// tables on files the tools wrote (hand-made where no tool writes one), the two PuTTY errors, and the
// readers under truncated and bit-flipped fixtures.

#include <gtest/gtest.h>

#include "file_harness.hpp"
#include "robustness.hpp"
#include "scanner_core_common_impls/extractors/ssh.hpp"
#include "scanner_core_common_impls/ssh/openssh_private_key.hpp"
#include "scanner_core_common_impls/ssh/public_key_line.hpp"
#include "scanner_core_common_impls/ssh/putty_key.hpp"
#include "ssh_builder.hpp"

namespace scanner_core_common_impls::extractors {
namespace {

using namespace extractors_test;
namespace fsm = fs_scan_models;
namespace alg = fs_scan_models::alg;
using fsm::CryptographicAlgorithm;
using fsm::Curve;

Bytes ssh_fixture(const std::string& name) { return fixture("ssh/" + name); }
std::string ssh_text(const std::string& name) { return as_string(ssh_fixture(name)); }

std::string replace(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    if (at == std::string::npos) throw std::runtime_error("no " + from);
    return text.replace(at, from.size(), to);
}


// The SSH record of an entry call that found one.
fsm::SshMetadata ssh_record(const scanner_core_traits::ExtractResult& result) {
    if (!result || !*result) throw std::runtime_error("no finding");
    const auto* ssh = (*result)->as_file_metadata()->get_if<fsm::cm::Ssh>();
    if (ssh == nullptr) throw std::runtime_error("not an SSH finding");
    return ssh->value;
}
template <class Alt>
auto ssh_alt(const Bytes& bytes) {
    const fsm::SshMetadata record = ssh_record(SshMatchAndExtract::extract_from_bytes(bytes));
    const auto* alt = record.get_if<Alt>();
    if (alt == nullptr) throw std::runtime_error("another kind of SSH finding");
    return alt->value;
}
// The entry's finding for the body of the first PEM block of a fixture, as the extract phase hands it.
template <class Alt>
auto ssh_pem_alt(const std::string& name) {
    return ssh_alt<Alt>(ssh_pem_body("ssh/" + name));
}

std::string fingerprint_text(const std::optional<fsm::Bytes>& fp) {
    return fp ? sha256_text(*fp) : std::string("none");
}

TEST(SshExtractor, MatchRule) {
    struct Case { std::string text; bool matches; };
    const Case cases[] = {
        {"ssh-ed25519 AAAA", true},
        {"ssh-", true},
        {"ecdsa-sha2-nistp256 AAAA", true},  // every host's ssh_host_ecdsa_key.pub
        {"sk-ssh-ed25519@openssh.com AAAA", true},
        {"PuTTY-User-Key-File-", true},
        {"PuTTY-User-Key-File-3: ssh-rsa\n", true},
        {"PuTTY-User-Key-File", false},
        {"-----BEGIN OPENSSH PRIVATE KEY-----\n", true},
        {"# comment\n-----BEGIN ANYTHING-----\n", true},
        {" ssh-ed25519 AAAA", false},
        {"ssh", false},
        {"ecdsa-sha2", false},
        {"from=\"x\" ssh-ed25519 AAAA", false},
        {"x", false},
    };
    for (const Case& c : cases) EXPECT_EQ(matches_bytes<SshMatchAndExtract>(text(c.text)), c.matches) << c.text;
    EXPECT_FALSE(matches_bytes<SshMatchAndExtract>({}));
    // A binary public key without PEM armour begins with its length.
    EXPECT_FALSE(matches_bytes<SshMatchAndExtract>(ssh_line_blob("ssh/id_ed25519.pub")));
}

TEST(SshExtractor, PublicKeyAlgorithmTable) {
    struct Case { const char* file; CryptographicAlgorithm algorithm; const char* comment; };
    const Case cases[] = {
        {"id_dsa.pub", alg::Dsa{0}, "dsa key"},
        {"id_ecdsa256.pub", alg::Ecdsa{0, Curve::P256}, "ecdsa 256"},
        {"id_ecdsa384.pub", alg::Ecdsa{0, Curve::P384}, "ecdsa 384"},
        {"id_ecdsa521.pub", alg::Ecdsa{0, Curve::P521}, "ecdsa 521"},
        {"id_ed25519.pub", alg::Ed25519{0}, "alice@example"},
        {"id_rsa.pub", alg::Rsa{0}, "rsa key"},
        {"sk_ecdsa.pub", alg::Ecdsa{0, Curve::P256}, "sk ecdsa"},
        {"sk_ed25519.pub", alg::Ed25519{0}, "sk ed25519"},
        {"ed448.pub", alg::Other{0, "ssh-ed448", std::nullopt}, "putty ed448"},
    };
    for (const Case& c : cases) {
        const auto record = ssh_alt<fsm::ssh::OpenSshPublicKey>(ssh_fixture(c.file));
        EXPECT_EQ(record.comment, c.comment) << c.file;
        EXPECT_EQ(record.public_key.algorithm, c.algorithm) << c.file;
        EXPECT_EQ(fingerprint_text(record.public_key.fingerprint), tool_fingerprints().at(c.file)) << c.file;
    }
    // A certificate is a key of its own algorithm; its fingerprint is that of the key it certifies, as
    // ssh-keygen -l shows it.
    struct Cert { const char* file; const char* name; const char* comment; };
    const Cert certs[] = {
        {"id_ed25519-cert.pub", "ssh-ed25519-cert-v01@openssh.com", "alice@example"},
        {"id_rsa-cert.pub", "ssh-rsa-cert-v01@openssh.com", "rsa key"},
        {"id_dsa-cert.pub", "ssh-dss-cert-v01@openssh.com", "dsa key"},
        {"id_ecdsa256-cert.pub", "ecdsa-sha2-nistp256-cert-v01@openssh.com", "ecdsa 256"},
        {"id_ecdsa384-cert.pub", "ecdsa-sha2-nistp384-cert-v01@openssh.com", "ecdsa 384"},
        {"id_ecdsa521-cert.pub", "ecdsa-sha2-nistp521-cert-v01@openssh.com", "ecdsa 521"},
        {"sk_ecdsa-cert.pub", "sk-ecdsa-sha2-nistp256-cert-v01@openssh.com", "sk ecdsa"},
        {"sk_ed25519-cert.pub", "sk-ssh-ed25519-cert-v01@openssh.com", "sk ed25519"},
    };
    for (const Cert& c : certs) {
        const auto cert = ssh_alt<fsm::ssh::OpenSshPublicKey>(ssh_fixture(c.file));
        EXPECT_EQ(cert.public_key.algorithm, (CryptographicAlgorithm{alg::Other{0, c.name, std::nullopt}})) << c.file;
        EXPECT_EQ(cert.comment, c.comment) << c.file;
        EXPECT_EQ(fingerprint_text(cert.public_key.fingerprint), tool_fingerprints().at(c.file)) << c.file;
        const std::string key = std::string(c.file).substr(0, std::string(c.file).size() - 9) + ".pub";
        EXPECT_EQ(cert.public_key.fingerprint,
                  ssh_alt<fsm::ssh::OpenSshPublicKey>(ssh_fixture(key)).public_key.fingerprint)
            << c.file;
    }
    // The binary encoding in a PEM block: no comment.
    const auto blob = ssh_pem_alt<fsm::ssh::OpenSshPublicKey>("blob_ed25519.pem");
    EXPECT_EQ(blob.comment, "");
    EXPECT_EQ(blob.public_key.algorithm, CryptographicAlgorithm{alg::Ed25519{0}});
    EXPECT_EQ(fingerprint_text(blob.public_key.fingerprint), tool_fingerprints().at("blob_ed25519.pem"));
}

TEST(SshExtractor, KeyPairTable) {
    struct Case { const char* file; CryptographicAlgorithm public_algorithm; CryptographicAlgorithm private_algorithm;
                  const char* comment; };
    const Case cases[] = {
        {"id_dsa", alg::Dsa{0}, alg::Dsa{0}, "dsa key"},
        // the curve is named in the public half only
        {"id_ecdsa256", alg::Ecdsa{0, Curve::P256}, alg::Ecdsa{0, std::nullopt}, "ecdsa 256"},
        {"id_ecdsa384", alg::Ecdsa{0, Curve::P384}, alg::Ecdsa{0, std::nullopt}, "ecdsa 384"},
        {"id_ecdsa521", alg::Ecdsa{0, Curve::P521}, alg::Ecdsa{0, std::nullopt}, "ecdsa 521"},
        {"id_ed25519", alg::Ed25519{0}, alg::Ed25519{0}, "alice@example"},
        {"id_rsa", alg::Rsa{0}, alg::Rsa{0}, "rsa key"},
        {"sk_ecdsa", alg::Ecdsa{0, Curve::P256}, alg::Ecdsa{0, Curve::P256}, "sk ecdsa"},
        {"sk_ed25519", alg::Ed25519{0}, alg::Ed25519{0}, "sk ed25519"},
        {"ed448_openssh", alg::Other{0, "ssh-ed448", std::nullopt}, alg::Unknown{}, ""},
        {"enc_aes256-ctr", alg::Ed25519{0}, alg::Hidden{}, ""},
        {"enc_ecdsa384", alg::Ecdsa{0, Curve::P384}, alg::Hidden{}, ""},
        // a certificate as the public half: the key pair is not looked into, the fingerprint is the key's
        {"id_ed25519_with_cert", alg::Other{0, "ssh-ed25519-cert-v01@openssh.com", std::nullopt}, alg::Unknown{}, ""},
    };
    for (const Case& c : cases) {
        const auto record = ssh_pem_alt<fsm::ssh::OpenSshPrivateKey>(c.file);
        EXPECT_EQ(record.comment, c.comment) << c.file;
        EXPECT_EQ(record.public_key.algorithm, c.public_algorithm) << c.file;
        EXPECT_EQ(record.private_key.algorithm, c.private_algorithm) << c.file;
        EXPECT_EQ(fingerprint_text(record.public_key.fingerprint), tool_fingerprints().at(c.file)) << c.file;
        EXPECT_EQ(record.private_key.fingerprint, record.public_key.fingerprint) << c.file;
        if (std::string_view(c.file).starts_with("enc_")) continue;
        EXPECT_EQ(record.private_key.encryption, fsm::EncryptionMetadata{fsm::enc::Unencrypted{}}) << c.file;
    }
}

TEST(SshExtractor, CipherTable) {
    auto aes = [](std::uint32_t size) { return fsm::enc::Encrypted{alg::Aes{size, std::nullopt}}; };
    struct Case { const char* file; fsm::EncryptionMetadata encryption; };
    const Case cases[] = {
        {"id_ed25519", fsm::enc::Unencrypted{}},
        {"enc_aes128-cbc", aes(128)},
        {"enc_aes128-ctr", aes(128)},
        {"enc_aes128-gcm@openssh.com", aes(128)},
        {"enc_aes192-cbc", aes(192)},
        {"enc_aes192-ctr", aes(192)},
        {"enc_aes256-cbc", aes(256)},
        {"enc_aes256-ctr", aes(256)},
        {"enc_aes256-gcm@openssh.com", aes(256)},
        {"enc_chacha20-poly1305@openssh.com", fsm::enc::Encrypted{alg::ChaCha20Poly1305{}}},
        {"enc_3des-cbc", fsm::enc::Encrypted{alg::TripleDes{112}}},
    };
    for (const Case& c : cases) {
        const auto record = ssh_pem_alt<fsm::ssh::OpenSshPrivateKey>(c.file);
        EXPECT_EQ(record.private_key.encryption, c.encryption) << c.file;
        // an enciphered key still tells its public half
        EXPECT_EQ(record.public_key.algorithm, CryptographicAlgorithm{alg::Ed25519{0}}) << c.file;
        EXPECT_EQ(fingerprint_text(record.private_key.fingerprint), tool_fingerprints().at(c.file)) << c.file;
    }
}

TEST(SshExtractor, PuttyKeyTypeTable) {
    const fsm::EncryptionMetadata none = fsm::enc::Unencrypted{};
    const fsm::EncryptionMetadata aes256 = fsm::enc::Encrypted{alg::Aes{256, std::nullopt}};
    struct Case { const char* file; std::uint32_t version; const char* comment; CryptographicAlgorithm public_algorithm;
                  CryptographicAlgorithm private_algorithm; fsm::EncryptionMetadata encryption; };
    const Case cases[] = {
        {"ppk3_rsa.ppk", 3, "putty rsa", alg::Rsa{0}, alg::Rsa{0}, none},
        {"ppk3_dsa.ppk", 3, "putty dsa", alg::Dsa{0}, alg::Dsa{0}, none},
        {"ppk3_ecdsa256.ppk", 3, "putty ecdsa 256", alg::Ecdsa{0, Curve::P256}, alg::Ecdsa{0, Curve::P256}, none},
        {"ppk3_ecdsa384.ppk", 3, "putty ecdsa 384", alg::Ecdsa{0, Curve::P384}, alg::Ecdsa{0, Curve::P384}, none},
        {"ppk3_ecdsa521.ppk", 3, "putty ecdsa 521", alg::Ecdsa{0, Curve::P521}, alg::Ecdsa{0, Curve::P521}, none},
        {"ppk3_ed25519.ppk", 3, "putty ed25519", alg::Ed25519{0}, alg::Ed25519{0}, none},
        {"ppk3_ed448.ppk", 3, "putty ed448", alg::Other{0, "ssh-ed448", std::nullopt}, alg::EdDsa{0, Curve::Ed448},
         none},
        {"ppk3_ed25519_pw.ppk", 3, "putty ed25519 pw", alg::Ed25519{0}, alg::Ed25519{0}, aes256},
        {"ppk2_rsa.ppk", 2, "putty rsa v2", alg::Rsa{0}, alg::Rsa{0}, none},
        {"ppk2_rsa_pw.ppk", 2, "putty rsa v2 pw", alg::Rsa{0}, alg::Rsa{0}, aes256},
    };
    for (const Case& c : cases) {
        const std::string file = ssh_text(c.file);
        for (const std::string& variant : {file, crlf(file)}) {
            const auto record = ssh_alt<fsm::ssh::PuttyKey>(text(variant));
            EXPECT_EQ(record.version, c.version) << c.file;
            EXPECT_EQ(record.comment, c.comment) << c.file;
            EXPECT_EQ(record.public_key.algorithm, c.public_algorithm) << c.file;
            EXPECT_EQ(fingerprint_text(record.public_key.fingerprint), tool_fingerprints().at(c.file)) << c.file;
            EXPECT_EQ(record.private_key.algorithm, c.private_algorithm) << c.file;
            EXPECT_EQ(record.private_key.encryption, c.encryption) << c.file;
            EXPECT_EQ(record.private_key.fingerprint, std::nullopt) << c.file;
            const std::string mac_line = file.substr(file.rfind("Private-MAC: ") + 13);
            EXPECT_EQ(record.private_mac, mac_line.substr(0, mac_line.find('\n'))) << c.file;
        }
    }
    // Any other key type is named as it stands, when its blob is a key of that name.
    const std::string type = "foo-v1@example.com";
    const std::string other = "PuTTY-User-Key-File-3: " + type + "\nEncryption: none\nComment: x\nPublic-Lines: 1\n" +
                              base64_of(cat({sstr(type), sstr("key")})) + "\nPrivate-Lines: 0\nPrivate-MAC: 00\n";
    const auto record = ssh_alt<fsm::ssh::PuttyKey>(text(other));
    EXPECT_EQ(record.public_key.algorithm, (CryptographicAlgorithm{alg::Other{0, type, std::nullopt}}));
    EXPECT_EQ(record.private_key.algorithm, (CryptographicAlgorithm{alg::Other{0, type, std::nullopt}}));
}

TEST(SshExtractor, PuttyErrorsAndReaderFailures) {
    const std::string file = ssh_text("ppk3_ed25519.ppk");
    struct Case { const char* what; std::string text; std::optional<std::string> error; };
    const Case cases[] = {
        {"aes128-cbc", replace(file, "Encryption: none", "Encryption: aes128-cbc"),
         "Unknown Putty key encryption type: aes128-cbc"},
        {"no Encryption line", replace(file, "Encryption: none\n", ""), "Unknown Putty key encryption type: "},
        {"encryption in other case", replace(file, "Encryption: none", "Encryption: NONE"),
         "Unknown Putty key encryption type: NONE"},
        {"blob broken", replace(file, "AAAAC3NzaC1lZDI1NTE5AAAAI", "AAAAC3NzaC1lZDI1NTE5AAAAH"), "Failed to parse public key"},
        {"blob of another type", replace(file, ": ssh-ed25519", ": ssh-rsa"), "Failed to parse public key"},
        {"comment with a tab", replace(file, "Comment: putty ed25519", "Comment: a\tb"), std::nullopt},
        // the reader fails, so the text is tried as a one-line key, which it is not: no finding, no error
        {"count with a trailing space", replace(file, "Public-Lines: 2", "Public-Lines: 2 "), std::nullopt},
        {"bad version", replace(file, "File-3:", "File-x:"), std::nullopt},
    };
    for (const Case& c : cases) {
        const auto result = SshMatchAndExtract::extract_from_bytes(text(c.text));
        if (c.error) {
            ASSERT_FALSE(result) << c.what;
            const auto* misc = std::get_if<scanner_core_traits::types::MiscError>(&result.error().v);
            ASSERT_NE(misc, nullptr) << c.what;
            EXPECT_EQ(misc->message, *c.error) << c.what;
        } else if (std::string_view(c.what) == "comment with a tab") {
            EXPECT_EQ(ssh_record(result).get_if<fsm::ssh::PuttyKey>()->value.comment, "a\tb");
        } else {
            ASSERT_TRUE(result) << c.what;
            EXPECT_FALSE(*result) << c.what;
        }
        // The scan drops the errors: such a file gives no finding at all.
        EXPECT_EQ(scan_bytes(text(c.text)).empty(), std::string_view(c.what) != "comment with a tab") << c.what;
    }
}

TEST(SshExtractor, TextFilesThroughTheWholeList) {
    const std::string rsa = ssh_text("id_rsa.pub");
    struct Case { const char* what; std::string text; std::optional<std::string> comment; };
    const Case cases[] = {
        {"authorized_keys", ssh_text("id_ed25519.pub") + rsa + "\n# note\n", "alice@example"},
        {"CRLF", crlf(ssh_text("id_ecdsa256.pub")), "ecdsa 256"},
        {"ECDSA host key", ssh_text("id_ecdsa384.pub"), "ecdsa 384"},
        {"security key", ssh_text("sk_ecdsa.pub"), "sk ecdsa"},
        {"ECDSA certificate", ssh_text("id_ecdsa256-cert.pub"), "ecdsa 256"},
        {"not UTF-8", replace(rsa, "rsa key", "rsa \xFF"), std::nullopt},
        {"known_hosts line", "host.example " + rsa, std::nullopt},
        {"a bad key", replace(rsa, "AAAAB3", "AAAAB4"), std::nullopt},
    };
    for (const Case& c : cases) {
        const auto reports = scan_bytes(text(c.text));
        if (!c.comment) {
            EXPECT_TRUE(reports.empty()) << c.what;
            continue;
        }
        ASSERT_EQ(reports.size(), 1u) << c.what;
        EXPECT_EQ(reports[0].slot, ExtractorSlot::Ssh);
        const auto* ssh = reports[0].finding.get_if<fsm::cm::Ssh>();
        ASSERT_NE(ssh, nullptr) << c.what;
        EXPECT_EQ(ssh->value.get_if<fsm::ssh::OpenSshPublicKey>()->value.comment, c.comment) << c.what;
    }
}

TEST(SshExtractor, APrivateKeyWithCrlfLineEnds) {
    const auto reports = scan_bytes(text(crlf(ssh_text("id_ecdsa521"))));
    ASSERT_EQ(reports.size(), 1u);
    const auto* ssh = reports[0].finding.get_if<fsm::cm::Ssh>();
    ASSERT_NE(ssh, nullptr);
    const auto* key = ssh->value.get_if<fsm::ssh::OpenSshPrivateKey>();
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->value.comment, "ecdsa 521");
}

TEST(SshExtractor, APemFileOfSeveralKeysGivesOneMultiple) {
    const Bytes both = cat({ssh_fixture("id_ed25519"), ssh_fixture("blob_ed25519.pem"), ssh_fixture("enc_3des-cbc")});
    const auto reports = scan_bytes(both);
    ASSERT_EQ(reports.size(), 1u);
    const auto* multiple = reports[0].finding.get_if<fsm::cm::Multiple>();
    ASSERT_NE(multiple, nullptr);
    ASSERT_EQ(multiple->value.size(), 3u);
    EXPECT_NE(multiple->value[0].get_if<fsm::cm::Ssh>()->value.get_if<fsm::ssh::OpenSshPrivateKey>(), nullptr);
    EXPECT_NE(multiple->value[1].get_if<fsm::cm::Ssh>()->value.get_if<fsm::ssh::OpenSshPublicKey>(), nullptr);
    EXPECT_NE(multiple->value[2].get_if<fsm::cm::Ssh>()->value.get_if<fsm::ssh::OpenSshPrivateKey>(), nullptr);
}

// Every reader of the family over truncated and bit-flipped fixtures: under ASan and UBSan nothing may
// read outside its input, and every call must come back.
void run_ssh_readers(const Bytes& input) {
    const std::span<const std::uint8_t> view(input);
    const std::string_view as_text(reinterpret_cast<const char*>(input.data()), input.size());
    (void)ssh::decode_public_key(view);
    (void)ssh::read_openssh_private_key(view);
    (void)ssh::read_public_key_line(as_text);
    (void)ssh::PuttyKey::from_str(as_text);
    (void)SshMatchAndExtract::extract_from_bytes(view);
}

TEST(SshExtractor, ReadersSurviveDamagedFixtures) {
    for (const auto& [name, bytes] : fixture_inputs("ssh")) {
        SCOPED_TRACE(name);
        for_each_damaged(bytes, run_ssh_readers);
    }
}

TEST(SshExtractor, ReadersSurviveHostileLengths) {
    const Bytes huge = u32(0xFFFFFFFF);
    OpenSshKeyParts keys = plain_ed25519_parts();
    keys.keys = huge;
    OpenSshKeyParts section = plain_ed25519_parts();
    section.section = cat({huge, Bytes(16, 0)});
    const std::string putty_head = "PuTTY-User-Key-File-3: ssh-ed25519\nEncryption: none\n";
    const Bytes cases[] = {
        huge,
        cat({huge, text("ssh-ed25519")}),
        cat({sstr("ssh-ed25519"), huge}),
        cat({sstr("ssh-rsa"), sstr(Bytes{1}), huge, Bytes(8, 0)}),
        keys.bytes(),
        section.bytes(),
        text(putty_head + "Public-Lines: 18446744073709551615\n"),
        text(putty_head + "Private-Lines: 18446744073709551615\nAAAA\n"),
        text(putty_head + "Public-Lines: 99999999999999999999999999\n"),
        text("ssh-ed25519 " + std::string(100000, 'A')),
    };
    for (const Bytes& c : cases) run_ssh_readers(c);
}

}  // namespace
}  // namespace scanner_core_common_impls::extractors
