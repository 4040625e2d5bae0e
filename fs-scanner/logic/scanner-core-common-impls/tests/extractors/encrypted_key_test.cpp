// The encrypted-PKCS#8 extractor: every PBES1 scheme and PBES2 cipher and pseudo-random function on
// openssl-made keys, and the strict decode's refusals on hand-made variants.

#include <gtest/gtest.h>

#include <optional>

#include "encrypted_key_schema.hpp"
#include "entry_results.hpp"
#include "file_harness.hpp"
#include "scanner_core_common_impls/extractors/encrypted.hpp"
#include "test_support.hpp"

namespace scanner_core_common_impls::extractors {
namespace {

using namespace extractors_test;
namespace fsm = fs_scan_models;
namespace alg = fs_scan_models::alg;
using fsm::CryptographicAlgorithm;
using schema::EncryptedKeyRefusal;

// ---- a builder for hand-made EncryptedPrivateKeyInfo values --------------------------------------

Bytes uint_der(std::uint64_t v) {
    Bytes content;
    do {
        content.insert(content.begin(), static_cast<std::uint8_t>(v & 0xFF));
        v >>= 8;
    } while (v != 0);
    if (content[0] & 0x80) content.insert(content.begin(), 0x00);
    return tlv(0x02, content);
}
Bytes octets(std::size_t n) { return tlv(0x04, Bytes(n, 0xA5)); }
const Bytes kNull{0x05, 0x00};

const Bytes kPkcs5Arc{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x05};
Bytes pkcs5(std::uint8_t arc) { return cat({kPkcs5Arc, {arc}}); }
const Bytes kPbes2 = pkcs5(13), kPbkdf2 = pkcs5(12);
const Bytes kScrypt{0x2B, 0x06, 0x01, 0x04, 0x01, 0xDA, 0x47, 0x04, 0x0B};
const Bytes kAes256Cbc{0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x01, 0x2A};
const Bytes kAes256Gcm{0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x01, 0x2E};
const Bytes kDesEde3Cbc{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x03, 0x07};
const Bytes kDesCbc{0x2B, 0x0E, 0x03, 0x02, 0x07};

Bytes epki(const Bytes& algorithm) { return seq({algorithm, tlv(0x04, Bytes(48, 0x11))}); }
Bytes pbes1(std::uint8_t arc, const Bytes& parameters) { return epki(seq({oid(pkcs5(arc)), parameters})); }
Bytes pbe_parameter(std::size_t salt, const Bytes& count) { return seq({octets(salt), count}); }
// hmacWithSHA-something, 1.2.840.113549.2.<arc>
Bytes prf(std::uint8_t arc, std::optional<Bytes> parameters = kNull) {
    const Bytes id = oid({0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, arc});
    return parameters ? seq({id, *parameters}) : seq({id});
}
Bytes pbkdf2(const Bytes& parameters) { return seq({oid(kPbkdf2), parameters}); }
Bytes cipher(const Bytes& id, const Bytes& iv) { return seq({oid(id), iv}); }
Bytes pbes2(const Bytes& kdf, const Bytes& encryption) { return epki(seq({oid(kPbes2), seq({kdf, encryption})})); }

// PBKDF2 with SHA-256, 2048 iterations, AES-256-CBC: what openssl writes by default.
const Bytes kGoodKdf = pbkdf2(seq({octets(8), uint_der(2048), prf(9)}));
const Bytes kGoodCipher = cipher(kAes256Cbc, octets(16));

CryptographicAlgorithm encrypted_with(const Bytes& der) {
    const auto key = record<fsm::cm::PrivateKey>(EncryptedMatchAndExtract::extract_from_der(der));
    EXPECT_EQ(key.algorithm, CryptographicAlgorithm{alg::Hidden{}});
    EXPECT_FALSE(key.fingerprint.has_value());
    const auto* encrypted = key.encryption.get_if<fsm::enc::Encrypted>();
    if (encrypted == nullptr) {
        ADD_FAILURE() << "not encrypted";
        return alg::Unknown{};
    }
    return encrypted->algorithm;
}

// ---- openssl's keys ---------------------------------------------------------------------------

TEST(EncryptedExtractor, EverySchemeOpensslWritesGivesItsCipher) {
    struct Case { const char* file; CryptographicAlgorithm cipher; };
    const Case cases[] = {
        {"enc_pbkdf2_sha1_aes128.der", alg::Aes{128, std::nullopt}},  // no prf field: hmacWithSHA1
        {"enc_pbkdf2_sha224_aes192.der", alg::Aes{192, std::nullopt}},
        {"enc_pbkdf2_sha384_aes256.der", alg::Aes{256, std::nullopt}},
        {"enc_pbkdf2_sha512_aes128.der", alg::Aes{128, std::nullopt}},
        {"enc_scrypt_aes256.der", alg::Aes{256, std::nullopt}},
        {"enc_pbkdf2_des3.der", alg::TripleDes{168}},
        {"enc_pbkdf2_des.der", alg::Des{56}},
        {"enc_pbes1_md5_des.der", alg::Des{56}},
        {"enc_pbes1_md5_rc2.der", alg::Rc2{64}},
        {"enc_pbes1_sha1_des.der", alg::Des{56}},
        {"enc_pbes1_sha1_rc2.der", alg::Rc2{64}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(encrypted_with(fixture(std::string("keys/") + c.file)), c.cipher) << c.file;
    }
    // The PEM block (hmacWithSHA256, AES-256-CBC) and the same bytes as a whole DER file.
    const Bytes block = pem_contents("keys/enc_pbkdf2_sha256_aes256.pem");
    EXPECT_EQ(encrypted_with(block), (CryptographicAlgorithm{alg::Aes{256, std::nullopt}}));
    for (const Bytes& file : {fixture("keys/enc_pbkdf2_sha256_aes256.pem"), block}) {
        const auto reports = scan_bytes(file);
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].slot, ExtractorSlot::Encrypted);
        EXPECT_EQ(reports[0].finding, (fsm::CryptographicMetadata{fsm::cm::PrivateKey{fsm::PrivateKeyMetadata{
                                          alg::Hidden{}, fsm::enc::Encrypted{alg::Aes{256, std::nullopt}}, std::nullopt}}}));
    }
}

TEST(EncryptedExtractor, HandMadeSchemesOpensslNoLongerWrites) {
    struct Case { const char* what; Bytes der; CryptographicAlgorithm cipher; };
    const Case cases[] = {
        {"pbeWithMD2AndDES-CBC", pbes1(1, pbe_parameter(8, uint_der(2048))), alg::Des{56}},
        {"pbeWithMD2AndRC2-CBC", pbes1(4, pbe_parameter(8, uint_der(2048))), alg::Rc2{64}},
        {"PBES1 count 0", pbes1(3, pbe_parameter(8, uint_der(0))), alg::Des{56}},
        {"PBES1 count 65535", pbes1(11, pbe_parameter(8, uint_der(65535))), alg::Rc2{64}},
        {"desCBC with a 9-byte IV", pbes2(kGoodKdf, cipher(kDesCbc, octets(9))), alg::Des{56}},
        {"des-EDE3-CBC with an 8-byte IV", pbes2(kGoodKdf, cipher(kDesEde3Cbc, octets(8))), alg::TripleDes{168}},
        {"hmacWithSHA1 written out", pbes2(pbkdf2(seq({octets(8), uint_der(1), prf(7)})), kGoodCipher),
         alg::Aes{256, std::nullopt}},
        {"PBKDF2 keyLength and 2^32-1 iterations",
         pbes2(pbkdf2(seq({octets(16), uint_der(0xFFFFFFFF), uint_der(32), prf(11)})), kGoodCipher),
         alg::Aes{256, std::nullopt}},
        {"scrypt with keyLength",
         pbes2(seq({oid(kScrypt), seq({octets(8), uint_der(1u << 20), uint_der(8), uint_der(1), uint_der(32)})}),
               kGoodCipher),
         alg::Aes{256, std::nullopt}},
    };
    for (const Case& c : cases) EXPECT_EQ(encrypted_with(c.der), c.cipher) << c.what;
}

// ---- refusals ---------------------------------------------------------------------------------

TEST(EncryptedKeySchema, RefusesWhatBreaksARuleAndSaysWhich) {
    using R = EncryptedKeyRefusal;
    Bytes with_trailing = fixture("keys/enc_pbes1_md5_des.der");
    with_trailing.push_back(0x00);
    Bytes indefinite = fixture("keys/enc_pbes1_md5_des.der");  // 30 81 B0 ... as 30 80 ... 00 00
    indefinite.erase(indefinite.begin() + 1, indefinite.begin() + 3);
    indefinite.insert(indefinite.begin() + 1, 0x80);
    indefinite.insert(indefinite.end(), {0x00, 0x00});
    const Bytes scrypt_params = seq({octets(8), uint_der(16384), uint_der(8), uint_der(1)});
    struct Case { const char* what; Bytes der; R refusal; };
    const Case cases[] = {
        {"a PKCS#12 scheme", fixture("keys/enc_pkcs12_sha1_3des.der"), R::UnknownScheme},
        {"PBES1 count 100000", fixture("keys/enc_pbes1_md5_des_iter100000.der"), R::IterationCount},
        {"PBES1 16-byte salt", pbes1(3, pbe_parameter(16, uint_der(2048))), R::Salt},
        {"PBES1 7-byte salt", pbes1(10, pbe_parameter(7, uint_der(2048))), R::Salt},
        {"PBES1 negative count", pbes1(3, pbe_parameter(8, tlv(0x02, {0xFF}))), R::IterationCount},
        {"PBES1 without parameters", epki(seq({oid(pkcs5(3))})), R::SchemeParameters},
        {"PBES1 with a third parameter", pbes1(3, seq({octets(8), uint_der(1), kNull})), R::SchemeParameters},
        {"PBES2 without parameters", epki(seq({oid(kPbes2)})), R::SchemeParameters},
        {"PBES2 with a third element", epki(seq({oid(kPbes2), seq({kGoodKdf, kGoodCipher, kNull})})),
         R::SchemeParameters},
        {"desCBC with a 4-byte IV", pbes2(kGoodKdf, cipher(kDesCbc, octets(4))), R::Iv},
        {"des-EDE3-CBC with a 7-byte IV", pbes2(kGoodKdf, cipher(kDesEde3Cbc, octets(7))), R::Iv},
        {"AES with a 15-byte IV", pbes2(kGoodKdf, cipher(kAes256Cbc, octets(15))), R::Iv},
        {"AES with a 17-byte IV", pbes2(kGoodKdf, cipher(kAes256Cbc, octets(17))), R::Iv},
        {"an IV that is no OCTET STRING", pbes2(kGoodKdf, cipher(kDesCbc, kNull)), R::Cipher},
        {"AES-256-GCM", pbes2(kGoodKdf, cipher(kAes256Gcm, octets(12))), R::Cipher},
        {"prf without parameters", pbes2(pbkdf2(seq({octets(8), uint_der(2048), prf(9, std::nullopt)})), kGoodCipher),
         R::Prf},
        {"prf with other parameters", pbes2(pbkdf2(seq({octets(8), uint_der(2048), prf(9, octets(0))})), kGoodCipher),
         R::Prf},
        {"hmacWithSHA512-256", pbes2(pbkdf2(seq({octets(8), uint_der(2048), prf(13)})), kGoodCipher), R::Prf},
        {"a salt from otherSource", pbes2(pbkdf2(seq({seq({oid(kPbkdf2)}), uint_der(2048)})), kGoodCipher), R::Salt},
        {"PBKDF2 count 0", pbes2(pbkdf2(seq({octets(8), uint_der(0)})), kGoodCipher), R::IterationCount},
        {"PBKDF2 count 2^32", pbes2(pbkdf2(seq({octets(8), uint_der(1ull << 32)})), kGoodCipher), R::IterationCount},
        {"PBKDF2 keyLength 65536", pbes2(pbkdf2(seq({octets(8), uint_der(1), uint_der(65536)})), kGoodCipher), R::Kdf},
        {"PBKDF2 with a field after the prf", pbes2(pbkdf2(seq({octets(8), uint_der(1), prf(9), kNull})), kGoodCipher),
         R::Kdf},
        {"PBKDF2 without parameters", pbes2(seq({oid(kPbkdf2)}), kGoodCipher), R::Kdf},
        {"another KDF", pbes2(seq({oid(pkcs5(14)), seq({})}), kGoodCipher), R::Kdf},
        {"scrypt cost 0", pbes2(seq({oid(kScrypt), seq({octets(8), uint_der(0), uint_der(8), uint_der(1)})}), kGoodCipher),
         R::IterationCount},
        {"scrypt blockSize 65536",
         pbes2(seq({oid(kScrypt), seq({octets(8), uint_der(16384), uint_der(65536), uint_der(1)})}), kGoodCipher), R::Kdf},
        {"scrypt without parallelization", pbes2(seq({oid(kScrypt), seq({octets(8), uint_der(16384), uint_der(8)})}),
                                                 kGoodCipher),
         R::Kdf},
        {"scrypt salt no OCTET STRING", pbes2(seq({oid(kScrypt), seq({kNull, uint_der(1), uint_der(8), uint_der(1)})}),
                                              kGoodCipher),
         R::Salt},
        {"a byte after the value", with_trailing, R::Structure},
        {"a value after the data", seq({seq({oid(kPbes2), seq({kGoodKdf, kGoodCipher})}), octets(4), kNull}), R::Structure},
        {"an indefinite length", indefinite, R::Structure},
        {"an unencrypted PKCS#8 key", pem_contents("keys/ec_p256_pkcs8.pem"), R::Structure},
        {"nothing", Bytes{}, R::Structure},
    };
    // The accepted neighbour of the hand-made refusals.
    ASSERT_TRUE(schema::encrypted_private_key_info(pbes2(kGoodKdf, kGoodCipher)).has_value());
    ASSERT_TRUE(schema::encrypted_private_key_info(pbes2(seq({oid(kScrypt), scrypt_params}), kGoodCipher)).has_value());
    for (const Case& c : cases) {
        const auto decoded = schema::encrypted_private_key_info(c.der);
        ASSERT_FALSE(decoded.has_value()) << c.what;
        EXPECT_EQ(decoded.error(), c.refusal) << c.what;
        EXPECT_TRUE(nothing(EncryptedMatchAndExtract::extract_from_der(c.der))) << c.what;
    }
}

TEST(EncryptedExtractor, TraditionalPemEncryptionIsNotDerAndGivesNothing) {
    for (const auto& report : scan_bytes(fixture("keys/ec_traditional_encrypted.pem"))) {
        EXPECT_NE(report.slot, ExtractorSlot::Encrypted);
    }
}

}  // namespace
}  // namespace scanner_core_common_impls::extractors
