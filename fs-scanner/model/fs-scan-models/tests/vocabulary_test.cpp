// The algorithm and curve vocabularies: every member's names in both forms, and the shapes
// of the kinds with fields.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fs_scan_models/models.hpp"

namespace {
using namespace fs_scan_models;
using model_types::dump;
using model_types::dump_pretty;
using model_types::to_json_string;

// One algorithm value with its expected JSON and one-line dump texts.
struct AlgorithmRow {
    CryptographicAlgorithm value;
    const char* json;
    const char* dump;
};

// All 29 kinds in declaration order; kinds with fields carry size 7 and their other fields
// absent (or MlDsa65 / Shake where not optional).
TEST(Vocabulary, EveryAlgorithmKindInBothForms) {
    // Rows follow the variant's declaration order so the loop can check each row's index;
    // fieldless kinds write as a bare snake-case string and dump as their name, while kinds with
    // fields write as a one-key object named in snake case, such as cha_cha20_poly1305 and ed_dsa.
    const std::vector<AlgorithmRow> rows = {
        {alg::Hidden{}, R"("hidden")", "Hidden"},
        {alg::Argon2d{}, R"("argon2d")", "Argon2d"},
        {alg::Argon2i{}, R"("argon2i")", "Argon2i"},
        {alg::Argon2id{}, R"("argon2id")", "Argon2id"},
        {alg::Aes{7, std::nullopt}, R"({"aes":{"size":7,"mode":null}})", R"(Aes { size: 7, mode: None })"},
        {alg::Ecdsa{7, std::nullopt}, R"({"ecdsa":{"size":7,"curve":null}})", R"(Ecdsa { size: 7, curve: None })"},
        {alg::Ec{7, std::nullopt}, R"({"ec":{"size":7,"curve":null}})", R"(Ec { size: 7, curve: None })"},
        {alg::Ecdh{7, std::nullopt}, R"({"ecdh":{"size":7,"curve":null}})", R"(Ecdh { size: 7, curve: None })"},
        {alg::Ecmqv{7, std::nullopt}, R"({"ecmqv":{"size":7,"curve":null}})", R"(Ecmqv { size: 7, curve: None })"},
        {alg::Ed25519{7}, R"({"ed25519":{"size":7}})", R"(Ed25519 { size: 7 })"},
        {alg::EdDsa{7, std::nullopt}, R"({"ed_dsa":{"size":7,"curve":null}})", R"(EdDsa { size: 7, curve: None })"},
        {alg::HmacSha{7}, R"({"hmac_sha":{"size":7}})", R"(HmacSha { size: 7 })"},
        {alg::Sike{7, std::nullopt}, R"({"sike":{"size":7,"curve":null}})", R"(Sike { size: 7, curve: None })"},
        {alg::Rsa{7}, R"({"rsa":{"size":7}})", R"(Rsa { size: 7 })"},
        {alg::Sha{7}, R"({"sha":{"size":7}})", R"(Sha { size: 7 })"},
        {alg::Sha3{7}, R"({"sha3":{"size":7}})", R"(Sha3 { size: 7 })"},
        {alg::Dsa{7}, R"({"dsa":{"size":7}})", R"(Dsa { size: 7 })"},
        {alg::Des{7}, R"({"des":{"size":7}})", R"(Des { size: 7 })"},
        {alg::TripleDes{7}, R"({"triple_des":{"size":7}})", R"(TripleDes { size: 7 })"},
        {alg::Rc2{7}, R"({"rc2":{"size":7}})", R"(Rc2 { size: 7 })"},
        {alg::Shake{7}, R"({"shake":{"size":7}})", R"(Shake { size: 7 })"},
        {alg::Mgf1{}, R"("mgf1")", "Mgf1"},
        {alg::ChaCha20Poly1305{}, R"("cha_cha20_poly1305")", "ChaCha20Poly1305"},
        {alg::MlDsa{7, MlDsaParameter::MlDsa65}, R"({"ml_dsa":{"size":7,"parameter":"ml_dsa65"}})", R"(MlDsa { size: 7, parameter: MlDsa65 })"},
        {alg::SlhDsa{7, SlhDsaHash::Shake}, R"({"slh_dsa":{"size":7,"hash":"shake"}})", R"(SlhDsa { size: 7, hash: Shake })"},
        {alg::HashSlhDsa{7, SlhDsaHash::Shake}, R"({"hash_slh_dsa":{"size":7,"hash":"shake"}})", R"(HashSlhDsa { size: 7, hash: Shake })"},
        {alg::CompositeMlDsa{7, MlDsaParameter::MlDsa65, std::nullopt, std::nullopt}, R"({"composite_ml_dsa":{"size":7,"parameter":"ml_dsa65","curve":null,"rsa_size":null}})", R"(CompositeMlDsa { size: 7, parameter: MlDsa65, curve: None, rsa_size: None })"},
        {alg::Other{7, "n", std::nullopt}, R"({"other":{"size":7,"name":"n","curve":null}})", R"(Other { size: 7, name: "n", curve: None })"},
        {alg::Unknown{}, R"("unknown")", "Unknown"},
    };
    // Both counts are pinned, so adding or removing a kind fails here until the rows are updated
    // to match.
    ASSERT_EQ(rows.size(), 29u);
    // dm_variant_type is the variant behind CryptographicAlgorithm; its alternative count must
    // equal the row count.
    ASSERT_EQ(std::variant_size_v<CryptographicAlgorithm::dm_variant_type>, 29u);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].dump);
        // A row's position must equal its variant index, so reordering the kinds breaks this
        // check.
        EXPECT_EQ(rows[i].value.v.index(), i);
        EXPECT_EQ(to_json_string(rows[i].value).value(), rows[i].json);
        EXPECT_EQ(dump(rows[i].value), rows[i].dump);
    }
}

// A curve's position with its declared name and its JSON name.
struct CurveRow {
    std::size_t position;
    const char* name;
    const char* json;
};

// Curves are reached by position, 0 to 99, through from_position, and Curve::count must equal the
// hundred rows.
TEST(Vocabulary, EveryCurveByPositionInBothForms) {
    const std::vector<CurveRow> rows = {
        {0, "P256", "p256"},
        {1, "P384", "p384"},
        {2, "P521", "p521"},
        {3, "K256", "k256"},
        {4, "X25519", "x25519"},
        {5, "Ed25519", "ed25519"},
        {6, "X448", "x448"},
        {7, "Ed448", "ed448"},
        {8, "BrainpoolP256r1", "brainpool_p256r1"},
        {9, "BrainpoolP384r1", "brainpool_p384r1"},
        {10, "BrainpoolP512r1", "brainpool_p512r1"},
        {11, "Other", "other"},
        {12, "Prime192V1", "prime192_v1"},
        {13, "Prime192V2", "prime192_v2"},
        {14, "Prime192V3", "prime192_v3"},
        {15, "Prime239V1", "prime239_v1"},
        {16, "Prime239V2", "prime239_v2"},
        {17, "Prime239V3", "prime239_v3"},
        {18, "Prime256V1", "prime256_v1"},
        {19, "AnsiT163K1", "ansi_t163_k1"},
        {20, "AnsiT163R1", "ansi_t163_r1"},
        {21, "AnsiT239K1", "ansi_t239_k1"},
        {22, "SecT113R1", "sec_t113_r1"},
        {23, "SecT113R2", "sec_t113_r2"},
        {24, "SecP112R1", "sec_p112_r1"},
        {25, "SecP112R2", "sec_p112_r2"},
        {26, "AnsiP160R1", "ansi_p160_r1"},
        {27, "AnsiP160K1", "ansi_p160_k1"},
        {28, "AnsiP256K1", "ansi_p256_k1"},
        {29, "AnsiT163R2", "ansi_t163_r2"},
        {30, "AnsiT283K1", "ansi_t283_k1"},
        {31, "AnsiT283R1", "ansi_t283_r1"},
        {32, "SecT131R1", "sec_t131_r1"},
        {33, "SecT131R2", "sec_t131_r2"},
        {34, "AnsiT193R1", "ansi_t193_r1"},
        {35, "AnsiT193R2", "ansi_t193_r2"},
        {36, "AnsiT233K1", "ansi_t233_k1"},
        {37, "AnsiT233R1", "ansi_t233_r1"},
        {38, "SecP128R1", "sec_p128_r1"},
        {39, "SecP128R2", "sec_p128_r2"},
        {40, "AnsiP160R2", "ansi_p160_r2"},
        {41, "AnsiP192K1", "ansi_p192_k1"},
        {42, "AnsiP224K1", "ansi_p224_k1"},
        {43, "AnsiP224R1", "ansi_p224_r1"},
        {44, "AnsiP384R1", "ansi_p384_r1"},
        {45, "AnsiP521R1", "ansi_p521_r1"},
        {46, "AnsiT409K1", "ansi_t409_k1"},
        {47, "AnsiT409R1", "ansi_t409_r1"},
        {48, "AnsiT571K1", "ansi_t571_k1"},
        {49, "AnsiT571R1", "ansi_t571_r1"},
        {50, "C2Pnb163V1", "c2_pnb163_v1"},
        {51, "C2Pnb163V2", "c2_pnb163_v2"},
        {52, "C2Pnb163V3", "c2_pnb163_v3"},
        {53, "C2Pnb176W1", "c2_pnb176_w1"},
        {54, "C2Tnb191V1", "c2_tnb191_v1"},
        {55, "C2Tnb191V2", "c2_tnb191_v2"},
        {56, "C2Tnb191V3", "c2_tnb191_v3"},
        {57, "C2Onb191V4", "c2_onb191_v4"},
        {58, "C2Onb191V5", "c2_onb191_v5"},
        {59, "C2Pnb208W1", "c2_pnb208_w1"},
        {60, "C2Tnb239V1", "c2_tnb239_v1"},
        {61, "C2Tnb239V2", "c2_tnb239_v2"},
        {62, "C2Tnb239V3", "c2_tnb239_v3"},
        {63, "C2Onb239V4", "c2_onb239_v4"},
        {64, "C2Onb239V5", "c2_onb239_v5"},
        {65, "C2Pnb272W1", "c2_pnb272_w1"},
        {66, "C2Pnb304W1", "c2_pnb304_w1"},
        {67, "C2Tnb359V1", "c2_tnb359_v1"},
        {68, "C2Pnb368W1", "c2_pnb368_w1"},
        {69, "C2Tnb431R1", "c2_tnb431_r1"},
        {70, "WapWsgIdmEcidWtls1", "wap_wsg_idm_ecid_wtls1"},
        {71, "WapWsgIdmEcidWtls3", "wap_wsg_idm_ecid_wtls3"},
        {72, "WapWsgIdmEcidWtls4", "wap_wsg_idm_ecid_wtls4"},
        {73, "WapWsgIdmEcidWtls5", "wap_wsg_idm_ecid_wtls5"},
        {74, "WapWsgIdmEcidWtls6", "wap_wsg_idm_ecid_wtls6"},
        {75, "WapWsgIdmEcidWtls7", "wap_wsg_idm_ecid_wtls7"},
        {76, "WapWsgIdmEcidWtls8", "wap_wsg_idm_ecid_wtls8"},
        {77, "WapWsgIdmEcidWtls9", "wap_wsg_idm_ecid_wtls9"},
        {78, "WapWsgIdmEcidWtls10", "wap_wsg_idm_ecid_wtls10"},
        {79, "WapWsgIdmEcidWtls11", "wap_wsg_idm_ecid_wtls11"},
        {80, "WapWsgIdmEcidWtls12", "wap_wsg_idm_ecid_wtls12"},
        {81, "BrainpoolP160R1", "brainpool_p160_r1"},
        {82, "BrainpoolP160T1", "brainpool_p160_t1"},
        {83, "BrainpoolP192R1", "brainpool_p192_r1"},
        {84, "BrainpoolP192T1", "brainpool_p192_t1"},
        {85, "BrainpoolP224R1", "brainpool_p224_r1"},
        {86, "BrainpoolP224T1", "brainpool_p224_t1"},
        {87, "BrainpoolP256R1", "brainpool_p256_r1"},
        {88, "BrainpoolP256T1", "brainpool_p256_t1"},
        {89, "BrainpoolP320R1", "brainpool_p320_r1"},
        {90, "BrainpoolP320T1", "brainpool_p320_t1"},
        {91, "BrainpoolP384R1", "brainpool_p384_r1"},
        {92, "BrainpoolP384T1", "brainpool_p384_t1"},
        {93, "BrainpoolP512R1", "brainpool_p512_r1"},
        {94, "BrainpoolP512T1", "brainpool_p512_t1"},
        {95, "SECP256K1", "s_e_c_p256_k1"},
        {96, "SECP224R1", "s_e_c_p224_r1"},
        {97, "SECP224K1", "s_e_c_p224_k1"},
        {98, "SECP192R1", "s_e_c_p192_r1"},
        {99, "SECP192K1", "s_e_c_p192_k1"},
    };
    ASSERT_EQ(rows.size(), Curve::count);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // from_position yields a value for each position in range and an empty optional past the
        // end.
        auto curve = Curve::from_position(row.position);
        ASSERT_TRUE(curve.has_value());
        // The declared and JSON names come from the curve itself, so they are checked apart from
        // serialization.
        EXPECT_EQ(curve->declared_name(), row.name);
        EXPECT_EQ(curve->json_name(), row.json);
        // The JSON names are the mechanical snake case of the declared names.
        EXPECT_EQ(model_types::snake_case(row.name), row.json);
        // Position 11 is Other, which carries its own text, so its serialized forms are not the
        // bare name and only is_other is checked.
        if (row.position == 11) {
            EXPECT_TRUE(curve->is_other());
            continue;
        }
        // A named curve writes as a quoted snake-case string and dumps as its declared name.
        EXPECT_EQ(to_json_string(*curve).value(), std::string("\"") + row.json + "\"");
        EXPECT_EQ(dump(*curve), row.name);
    }
    // 100 is one past the last position, so no curve comes back.
    EXPECT_FALSE(Curve::from_position(100).has_value());
}

// Per these rows, every upper-case letter after the first gets an underscore before it and is
// lowered, while digits and lower-case letters pass through: SECP224R1 gives s_e_c_p224_r1, and
// BrainpoolP256r1, with its lower-case r, stays distinct from BrainpoolP256R1 as brainpool_p256r1
// against brainpool_p256_r1.
TEST(Vocabulary, SnakeCaseOfDeclaredNames) {
    const std::pair<const char*, const char*> rows[] = {
        {"SymmetricKey", "symmetric_key"},   {"OpenSshPublicKey", "open_ssh_public_key"},
        {"EdDsa", "ed_dsa"},                 {"ChaCha20Poly1305", "cha_cha20_poly1305"},
        {"MlDsa44", "ml_dsa44"},             {"Argon2id", "argon2id"},
        {"X25519", "x25519"},                {"Prime192V1", "prime192_v1"},
        {"AnsiT163K1", "ansi_t163_k1"},      {"WapWsgIdmEcidWtls1", "wap_wsg_idm_ecid_wtls1"},
        {"BrainpoolP256r1", "brainpool_p256r1"}, {"BrainpoolP256R1", "brainpool_p256_r1"},
        {"SECP224R1", "s_e_c_p224_r1"},      {"OcspSigning", "ocsp_signing"},
        {"ZeekX509", "zeek_x509"},           {"PuttyKey", "putty_key"},
    };
    // Each declared name must map to exactly its snake-case text; the declared name is printed on
    // failure.
    for (const auto& [declared, snake] : rows) EXPECT_EQ(model_types::snake_case(declared), snake) << declared;
}

// An algorithm carrying companion values, with its expected JSON and dump texts.
struct ShapeRow {
    CryptographicAlgorithm value;
    const char* json;
    const char* dump;
};

// AesMode writes in declared case ("Cbc") while MlDsaParameter and SlhDsaHash write in snake case;
// a named curve inside an algorithm is a snake-case string but an Other curve is an object
// {"other": text}; a present optional writes as the bare value in JSON and as Some(...) in the
// dump; and the largest 32-bit size, 4294967295, stays exact.
TEST(Vocabulary, CompanionValuesAndCurvesInsideAlgorithms) {
    const ShapeRow rows[] = {
        {alg::Aes{128, AesMode::Cbc}, R"({"aes":{"size":128,"mode":"Cbc"}})", "Aes { size: 128, mode: Some(Cbc) }"},
        {alg::Aes{128, AesMode::Gcm}, R"({"aes":{"size":128,"mode":"Gcm"}})", "Aes { size: 128, mode: Some(Gcm) }"},
        {alg::Other{0, "RSA-PSS", std::nullopt}, R"({"other":{"size":0,"name":"RSA-PSS","curve":null}})",
         R"(Other { size: 0, name: "RSA-PSS", curve: None })"},
        {alg::CompositeMlDsa{192, MlDsaParameter::MlDsa65, std::nullopt, std::nullopt},
         R"({"composite_ml_dsa":{"size":192,"parameter":"ml_dsa65","curve":null,"rsa_size":null}})",
         "CompositeMlDsa { size: 192, parameter: MlDsa65, curve: None, rsa_size: None }"},
        {alg::CompositeMlDsa{256, MlDsaParameter::MlDsa87, Curve::P384, 3072},
         R"({"composite_ml_dsa":{"size":256,"parameter":"ml_dsa87","curve":"p384","rsa_size":3072}})",
         "CompositeMlDsa { size: 256, parameter: MlDsa87, curve: Some(P384), rsa_size: Some(3072) }"},
        {alg::EdDsa{4294967295u, Curve::SECP256K1}, R"({"ed_dsa":{"size":4294967295,"curve":"s_e_c_p256_k1"}})",
         "EdDsa { size: 4294967295, curve: Some(SECP256K1) }"},
        {alg::Ecdsa{256, Curve::BrainpoolP256R1}, R"({"ecdsa":{"size":256,"curve":"brainpool_p256_r1"}})",
         "Ecdsa { size: 256, curve: Some(BrainpoolP256R1) }"},
        {alg::Ecdsa{256, Curve::BrainpoolP256r1}, R"({"ecdsa":{"size":256,"curve":"brainpool_p256r1"}})",
         "Ecdsa { size: 256, curve: Some(BrainpoolP256r1) }"},
        {alg::Ec{0, Curve::other("1.2.3")}, R"({"ec":{"size":0,"curve":{"other":"1.2.3"}}})",
         R"(Ec { size: 0, curve: Some(Other("1.2.3")) })"},
        {alg::MlDsa{128, MlDsaParameter::MlDsa44}, R"({"ml_dsa":{"size":128,"parameter":"ml_dsa44"}})",
         "MlDsa { size: 128, parameter: MlDsa44 }"},
        {alg::SlhDsa{128, SlhDsaHash::Sha2}, R"({"slh_dsa":{"size":128,"hash":"sha2"}})",
         "SlhDsa { size: 128, hash: Sha2 }"},
        // Texts are escaped by each form's own rules.
        {alg::Other{0, "a\"b\n\x01", std::nullopt}, R"({"other":{"size":0,"name":"a\"b\n\u0001","curve":null}})",
         R"(Other { size: 0, name: "a\"b\n\u{1}", curve: None })"},
    };
    // Every row is checked in both forms, so a change to either the JSON or the dump output breaks
    // it.
    for (const auto& row : rows) {
        EXPECT_EQ(to_json_string(row.value).value(), row.json);
        EXPECT_EQ(dump(row.value), row.dump);
    }
    // A standalone Other curve writes the same object and dump form as it does inside an
    // algorithm.
    EXPECT_EQ(to_json_string(Curve::other("1.2.3")).value(), R"({"other":"1.2.3"})");
    EXPECT_EQ(dump(Curve::other("1.2.3")), R"(Other("1.2.3"))");
    // The pretty dump indents four spaces per level and ends every field with a comma, with Some(
    // opening a block of its own.
    EXPECT_EQ(dump_pretty(CryptographicAlgorithm{alg::Aes{128, AesMode::Ctr}}),
              "Aes {\n    size: 128,\n    mode: Some(\n        Ctr,\n    ),\n}");
}

// AesMode has exactly four names; unlike the other companion enumerations, its JSON keeps the
// declared case.
TEST(Vocabulary, CompanionEnumerationNames) {
    EXPECT_EQ(model_types::enum_names<AesMode>().size(), 4u);
    // Each mode's JSON is its name in quotes and its dump is the bare name.
    for (auto [mode, name] : {std::pair{AesMode::Gcm, "Gcm"}, {AesMode::Cbc, "Cbc"}, {AesMode::Ctr, "Ctr"}, {AesMode::Ccm, "Ccm"}}) {
        EXPECT_EQ(to_json_string(mode).value(), std::string("\"") + name + "\"");
        EXPECT_EQ(dump(mode), name);
    }
    // MlDsaParameter and SlhDsaHash serialize in snake case but dump in declared case.
    EXPECT_EQ(to_json_string(MlDsaParameter::MlDsa87).value(), R"("ml_dsa87")");
    EXPECT_EQ(to_json_string(SlhDsaHash::Shake).value(), R"("shake")");
    EXPECT_EQ(dump(MlDsaParameter::MlDsa65), "MlDsa65");
}

// Mutating and then replacing the original must leave the copy's name and curve as they were, so
// the copy owns its own strings.
TEST(Vocabulary, CopyOfOtherAlgorithmIsIndependent) {
    CryptographicAlgorithm original = alg::Other{1, "name", Curve::other("1.3.132.0.10")};
    CryptographicAlgorithm copy = original;
    // get_if gives a pointer to the held Other, which is non-null here because Other was just
    // assigned.
    auto* o = original.get_if<alg::Other>();
    // Growing the name and the curve text to 1000 characters each would show in the copy if the
    // two shared storage.
    o->name.assign(1000, 'x');
    o->curve = Curve::other(std::string(1000, 'y'));
    // Reassigning the original to Unknown destroys its Other alternative, and the copy must
    // survive that too.
    original = alg::Unknown{};
    EXPECT_EQ(dump(copy), R"(Other { size: 1, name: "name", curve: Some(Other("1.3.132.0.10")) })");
}

}  // namespace
