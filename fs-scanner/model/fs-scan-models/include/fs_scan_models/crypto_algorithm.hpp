/*
 * Describes an algorithm found in a key, certificate or other object as a closed variant. Each
 * alternative carries only its own parameters: a size, and for the elliptic-curve family an
 * optional curve. Curve is a plain class rather than a generated variant: its kinds come from one
 * X-macro list, so the enum and its positions stay in step, and only the Other kind carries text.
 * Records and variants go through the model_types reflection macros, which give them dump and JSON
 * forms; Curve gets hand-written writers instead.
 */
#pragma once
// The algorithm and curve vocabularies of the findings: CryptographicAlgorithm (29 kinds),
// Curve (99 named curves and one free text), AesMode, MlDsaParameter, SlhDsaHash.
//
//   CryptographicAlgorithm a = alg::Rsa{2048};
//   CryptographicAlgorithm b = alg::Aes{128, AesMode::Cbc};
//   CryptographicAlgorithm c = alg::Ecdsa{256, Curve::P256};
//   CryptographicAlgorithm d = alg::Other{0, "RSA-PSS", std::nullopt};
//   CryptographicAlgorithm e = alg::Unknown{};
//   Curve o = Curve::other("1.2.3.4");     // Curve::Other with its text
//   if (auto* rsa = a.get_if<alg::Rsa>()) rsa->size ...

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "model_types/fwd.hpp"
#include "fs_scan_models/extern_writers.hpp"
#include "model_types/reflect.hpp"

namespace fs_scan_models {

DM_ENUM_DECLARED(AesMode, Gcm, Cbc, Ctr, Ccm)
DM_ENUM(MlDsaParameter, MlDsa44, MlDsa65, MlDsa87)
DM_ENUM(SlhDsaHash, Sha2, Shake)

// The 100 curve alternatives in declaration order; position 11 is Other (with a text).
#define FS_SCAN_MODELS_CURVES(X) \
    X(P256) X(P384) X(P521) X(K256) X(X25519) \
    X(Ed25519) X(X448) X(Ed448) X(BrainpoolP256r1) X(BrainpoolP384r1) \
    X(BrainpoolP512r1) X(Other) X(Prime192V1) X(Prime192V2) X(Prime192V3) \
    X(Prime239V1) X(Prime239V2) X(Prime239V3) X(Prime256V1) X(AnsiT163K1) \
    X(AnsiT163R1) X(AnsiT239K1) X(SecT113R1) X(SecT113R2) X(SecP112R1) \
    X(SecP112R2) X(AnsiP160R1) X(AnsiP160K1) X(AnsiP256K1) X(AnsiT163R2) \
    X(AnsiT283K1) X(AnsiT283R1) X(SecT131R1) X(SecT131R2) X(AnsiT193R1) \
    X(AnsiT193R2) X(AnsiT233K1) X(AnsiT233R1) X(SecP128R1) X(SecP128R2) \
    X(AnsiP160R2) X(AnsiP192K1) X(AnsiP224K1) X(AnsiP224R1) X(AnsiP384R1) \
    X(AnsiP521R1) X(AnsiT409K1) X(AnsiT409R1) X(AnsiT571K1) X(AnsiT571R1) \
    X(C2Pnb163V1) X(C2Pnb163V2) X(C2Pnb163V3) X(C2Pnb176W1) X(C2Tnb191V1) \
    X(C2Tnb191V2) X(C2Tnb191V3) X(C2Onb191V4) X(C2Onb191V5) X(C2Pnb208W1) \
    X(C2Tnb239V1) X(C2Tnb239V2) X(C2Tnb239V3) X(C2Onb239V4) X(C2Onb239V5) \
    X(C2Pnb272W1) X(C2Pnb304W1) X(C2Tnb359V1) X(C2Pnb368W1) X(C2Tnb431R1) \
    X(WapWsgIdmEcidWtls1) X(WapWsgIdmEcidWtls3) X(WapWsgIdmEcidWtls4) X(WapWsgIdmEcidWtls5) X(WapWsgIdmEcidWtls6) \
    X(WapWsgIdmEcidWtls7) X(WapWsgIdmEcidWtls8) X(WapWsgIdmEcidWtls9) X(WapWsgIdmEcidWtls10) X(WapWsgIdmEcidWtls11) \
    X(WapWsgIdmEcidWtls12) X(BrainpoolP160R1) X(BrainpoolP160T1) X(BrainpoolP192R1) X(BrainpoolP192T1) \
    X(BrainpoolP224R1) X(BrainpoolP224T1) X(BrainpoolP256R1) X(BrainpoolP256T1) X(BrainpoolP320R1) \
    X(BrainpoolP320T1) X(BrainpoolP384R1) X(BrainpoolP384T1) X(BrainpoolP512R1) X(BrainpoolP512T1) \
    X(SECP256K1) X(SECP224R1) X(SECP224K1) X(SECP192R1) X(SECP192K1)

class Curve {
public:
// Each name in the list becomes an enumerator in list order, so a Kind's value is its declaration
// position: P256 is 0 and Other is 11. count must stay equal to the number of names, and Kind,
// being one byte, can hold at most 256.
#define FS_SCAN_MODELS_CURVE_ENUM_(n) n,
    enum Kind : std::uint8_t { FS_SCAN_MODELS_CURVES(FS_SCAN_MODELS_CURVE_ENUM_) };
#undef FS_SCAN_MODELS_CURVE_ENUM_
    static constexpr std::size_t count = 100;

    // A named curve (Curve::Other made this way has an empty text).
    Curve(Kind kind) : kind_(kind) {}  // NOLINT: implicit on purpose
    // Curve::Other with a curve name or dotted object identifier.
    static Curve other(std::string text);
    // The curve at a declaration position (0..99), if any.
    static std::optional<Curve> from_position(std::size_t position);

    Kind kind() const { return kind_; }
    // The position is the enumerator's value; for example, BrainpoolP512r1 gives 10.
    std::size_t position() const { return kind_; }
    bool is_other() const { return kind_ == Other; }
    // The text of Curve::Other (empty for the named curves).
    const std::string& other_text() const { return other_; }

    // Declared name ("BrainpoolP256R1") and JSON name ("brainpool_p256_r1").
    static std::string_view declared_name(Kind kind);
    std::string_view declared_name() const { return declared_name(kind_); }
    std::string json_name() const;

    bool operator==(const Curve&) const = default;

private:
    Kind kind_;
    // Empty unless set through other().
    std::string other_;
};

// Curve has no reflection macro, so its dump and JSON writers are declared by hand.
void dm_dump(model_types::DumpWriter& w, const Curve& c);
void dm_json(model_types::JsonWriter& w, const Curve& c);

// Alternatives of CryptographicAlgorithm.
namespace alg {
DM_UNIT(Hidden);
DM_UNIT(Argon2d);
DM_UNIT(Argon2i);
DM_UNIT(Argon2id);
struct Aes {
    std::uint32_t size = 0;
    std::optional<AesMode> mode;
    DM_RECORD(Aes, size, mode);
};
// Generates an alternative with a size (0 unless set) and an optional curve; used for the
// elliptic-curve family and Sike.
#define FS_SCAN_MODELS_SIZE_CURVE_(Name)       \
    struct Name {                              \
        std::uint32_t size = 0;                \
        std::optional<Curve> curve;            \
        DM_RECORD(Name, size, curve);          \
    }
// Generates an alternative that carries a size only.
#define FS_SCAN_MODELS_SIZE_ONLY_(Name) \
    struct Name {                       \
        std::uint32_t size = 0;         \
        DM_RECORD(Name, size);          \
    }
FS_SCAN_MODELS_SIZE_CURVE_(Ecdsa);
FS_SCAN_MODELS_SIZE_CURVE_(Ec);
FS_SCAN_MODELS_SIZE_CURVE_(Ecdh);
FS_SCAN_MODELS_SIZE_CURVE_(Ecmqv);
// Ed25519 carries no curve field, unlike the general EdDsa below it.
FS_SCAN_MODELS_SIZE_ONLY_(Ed25519);
FS_SCAN_MODELS_SIZE_CURVE_(EdDsa);
FS_SCAN_MODELS_SIZE_ONLY_(HmacSha);
FS_SCAN_MODELS_SIZE_CURVE_(Sike);
FS_SCAN_MODELS_SIZE_ONLY_(Rsa);
FS_SCAN_MODELS_SIZE_ONLY_(Sha);
FS_SCAN_MODELS_SIZE_ONLY_(Sha3);
FS_SCAN_MODELS_SIZE_ONLY_(Dsa);
FS_SCAN_MODELS_SIZE_ONLY_(Des);
FS_SCAN_MODELS_SIZE_ONLY_(TripleDes);
FS_SCAN_MODELS_SIZE_ONLY_(Rc2);
FS_SCAN_MODELS_SIZE_ONLY_(Shake);
#undef FS_SCAN_MODELS_SIZE_CURVE_
#undef FS_SCAN_MODELS_SIZE_ONLY_
// DM_UNIT alternatives carry no fields; only which alternative is held tells them apart.
DM_UNIT(Mgf1);
DM_UNIT(ChaCha20Poly1305);
struct MlDsa {
    std::uint32_t size = 0;
    // alg::MlDsa{n} given without a parameter is MlDsa44.
    MlDsaParameter parameter = MlDsaParameter::MlDsa44;
    DM_RECORD(MlDsa, size, parameter);
};
struct SlhDsa {
    std::uint32_t size = 0;
    SlhDsaHash hash = SlhDsaHash::Sha2;
    DM_RECORD(SlhDsa, size, hash);
};
struct HashSlhDsa {
    std::uint32_t size = 0;
    SlhDsaHash hash = SlhDsaHash::Sha2;
    DM_RECORD(HashSlhDsa, size, hash);
};
// Besides the parameter, it may carry a curve, an RSA size, both or neither; nothing here ties
// them together.
struct CompositeMlDsa {
    std::uint32_t size = 0;
    MlDsaParameter parameter = MlDsaParameter::MlDsa44;
    std::optional<Curve> curve;
    std::optional<std::uint32_t> rsa_size;
    DM_RECORD(CompositeMlDsa, size, parameter, curve, rsa_size);
};
// name is the only free text; size and curve may stay 0 and empty.
struct Other {
    std::uint32_t size = 0;
    std::string name;
    std::optional<Curve> curve;
    DM_RECORD(Other, size, name, curve);
};
DM_UNIT(Unknown);
}  // namespace alg

// There are 29 alternatives, in this order. get_if<T>() picks one out by type, so each alternative
// type may appear only once.
struct CryptographicAlgorithm {
    DM_VARIANT(CryptographicAlgorithm, alg::Hidden, alg::Argon2d, alg::Argon2i, alg::Argon2id, alg::Aes,
               alg::Ecdsa, alg::Ec, alg::Ecdh, alg::Ecmqv, alg::Ed25519, alg::EdDsa, alg::HmacSha, alg::Sike,
               alg::Rsa, alg::Sha, alg::Sha3, alg::Dsa, alg::Des, alg::TripleDes, alg::Rc2, alg::Shake,
               alg::Mgf1, alg::ChaCha20Poly1305, alg::MlDsa, alg::SlhDsa, alg::HashSlhDsa,
               alg::CompositeMlDsa, alg::Other, alg::Unknown);
};

}  // namespace fs_scan_models

// Invoked at global scope, so the type is named fully qualified.
FS_SCAN_MODELS_EXTERN_WRITERS(::fs_scan_models::CryptographicAlgorithm);
