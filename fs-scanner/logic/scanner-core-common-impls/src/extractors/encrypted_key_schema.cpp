/*
 * Decodes an EncryptedPrivateKeyInfo strictly and reports which password-based scheme protects it,
 * or the first reason it is refused. encrypted_private_key_info reads the outer SEQUENCE and its
 * AlgorithmIdentifier, then tries PBES2, the PBES1 arcs and the PKCS#12 arcs in that order. Each
 * scheme reader takes its parameters with a DER Reader and must use them up exactly. The
 * object-identifier tables keep the order of the schema enums, because a scheme is returned by
 * casting its table position.
 */
#include "encrypted_key_schema.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>

#include "der_schemas.hpp"
#include "scanner_core_common_impls/der/schema_kit.hpp"

namespace scanner_core_common_impls::extractors::schema {

namespace {

using der::Reader;
using der::take_universal;
using der::Tlv;
namespace tag = der::tag;
using Refusal = EncryptedKeyRefusal;

template <std::size_t N>
using Oid = std::array<std::uint8_t, N>;

// Object identifiers as content octets.
constexpr Oid<9> kPbes2{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x05, 0x0D};   // 1.2.840.113549.1.5.13
constexpr Oid<9> kPbkdf2{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x05, 0x0C};  // 1.2.840.113549.1.5.12
constexpr Oid<9> kScrypt{0x2B, 0x06, 0x01, 0x04, 0x01, 0xDA, 0x47, 0x04, 0x0B};  // 1.3.6.1.4.1.11591.4.11

// PBES1 schemes 1.2.840.113549.1.5.N, by the last arc, in Pbes1Scheme order.
constexpr Oid<8> kPkcs5Arc{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x05};
// Position i becomes Pbes1Scheme i, so 1.2.840.113549.1.5.3 (last arc 3, position 2) decodes as
// Md5Des.
constexpr std::uint8_t kPbes1LastArc[] = {1, 4, 3, 6, 10, 11};

// PKCS#12 schemes 1.2.840.113549.1.12.1.N, N = 1 to 6 in Pkcs12PbeScheme order.
constexpr Oid<9> kPkcs12PbeArc{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x0C, 0x01};
// An arc maps to Pkcs12PbeScheme by subtracting kFirstPkcs12Pbe: arc 3 gives position 2,
// Sha3KeyTripleDesCbc.
constexpr std::uint8_t kFirstPkcs12Pbe = 1, kLastPkcs12Pbe = 6;

// hmacWithSHA1, -224, -256, -384, -512: 1.2.840.113549.2.7 to .11.
constexpr Oid<7> kDigestAlgorithmArc{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02};
constexpr std::uint8_t kFirstPrf = 7, kLastPrf = 11;

// One accepted PBES2 cipher: its OID and the inclusive range of IV octets it allows.
struct CipherRow {
    std::span<const std::uint8_t> oid;
    std::size_t min_iv;
    std::size_t max_iv;
};
constexpr Oid<9> kAes128Cbc{0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x01, 0x02};  // 2.16.840.1.101.3.4.1.2
constexpr Oid<9> kAes192Cbc{0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x01, 0x16};  // .22
constexpr Oid<9> kAes256Cbc{0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x01, 0x2A};  // .42
constexpr Oid<8> kDesEde3Cbc{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x03, 0x07};      // 1.2.840.113549.3.7
constexpr Oid<5> kDesCbc{0x2B, 0x0E, 0x03, 0x02, 0x07};                            // 1.3.14.3.2.7
// Used as an IV maximum meaning no upper bound, since no size_t length exceeds it.
constexpr std::size_t kAnyLength = static_cast<std::size_t>(-1);
// In Pbes2Cipher order. DES and DES-EDE3 take the first 8 octets of a longer IV.
constexpr CipherRow kCiphers[] = {
    {kAes128Cbc, 16, 16},         {kAes192Cbc, 16, 16}, {kAes256Cbc, 16, 16},
    {kDesEde3Cbc, 8, kAnyLength}, {kDesCbc, 8, kAnyLength},
};

// Upper bounds for the counts: 16 bits for keyLength, blockSize and parallelization, 32 bits for
// the PBKDF2 iteration count, 64 bits for the scrypt cost.
constexpr std::uint64_t kU16 = 0xFFFF, kU32 = 0xFFFFFFFF, kU64 = ~std::uint64_t{0};

bool equal(der::Bytes a, std::span<const std::uint8_t> b) { return std::ranges::equal(a, b); }

// The arc that follows `prefix` when `oid` is exactly the prefix and one single-octet arc.
std::optional<std::uint8_t> last_arc_after(der::Bytes oid, std::span<const std::uint8_t> prefix) {
    if (oid.size() != prefix.size() + 1 || !std::ranges::equal(oid.first(prefix.size()), prefix)) return std::nullopt;
    // A last octet with the high bit set cannot end an arc, so only single-octet arcs 0 to 127 are
    // returned.
    if ((oid.back() & 0x80) != 0) return std::nullopt;
    return oid.back();
}

// A SEQUENCE value's reader, or nullopt when `t` is no SEQUENCE.
std::optional<Reader> sequence_reader(const std::optional<Tlv>& t) {
    // A missing TLV and a TLV of another tag are treated alike, so callers give one refusal for
    // both.
    if (!t || !der::is_sequence(*t)) return std::nullopt;
    return Reader(t->content);
}

// An INTEGER in min..max taken from `r`.
bool take_count(Reader& r, std::uint64_t min, std::uint64_t max) {
    // The element is taken whatever its tag; the value, read with max as its bound, must also be
    // at least min, so 0 fails a range that starts at 1.
    auto t = der::take_any(r);
    if (!t) return false;
    auto value = der::unsigned_integer(*t, max);
    return value && *value >= min;
}

// An OPTIONAL INTEGER in min..max (keyLength).
bool maybe_count(Reader& r, std::uint64_t min, std::uint64_t max) {
    // An outer failure refuses; an empty inner value means keyLength is absent, which is allowed.
    auto t = der::maybe(r, der::TagClass::Universal, false, tag::Integer);
    if (!t) return false;
    if (!*t) return true;
    auto value = der::unsigned_integer(**t, max);
    return value && *value >= min;
}

std::optional<Refusal> check_prf(const Tlv& t) {
    auto prf = algorithm_identifier(t);
    if (!prf) return Refusal::Kdf;
    auto arc = last_arc_after(prf->oid, kDigestAlgorithmArc);
    // Only arcs 7 to 11, hmacWithSHA1 to hmacWithSHA512, pass; any other digest arc, or a prf
    // outside that prefix, is a Prf refusal.
    if (!arc || *arc < kFirstPrf || *arc > kLastPrf) return Refusal::Prf;
    // The parameters must be present and an empty NULL: an absent field or a NULL with content is
    // refused.
    if (!prf->parameters || !der::is_universal(*prf->parameters, false, tag::Null) ||
        !prf->parameters->content.empty()) {
        return Refusal::Prf;
    }
    return std::nullopt;
}

std::optional<Refusal> check_pbkdf2(const Tlv& params) {
    auto r = sequence_reader(params);
    if (!r) return Refusal::Kdf;
    // The otherSource choice of the salt (an AlgorithmIdentifier) is not accepted.
    if (!take_universal(*r, false, tag::OctetString)) return Refusal::Salt;
    // A PBKDF2 iteration count of 0 or above 2^32-1 is refused.
    if (!take_count(*r, 1, kU32)) return Refusal::IterationCount;
    if (!maybe_count(*r, 1, kU16)) return Refusal::Kdf;
    // Whatever follows keyLength must be the prf; when nothing follows, the default applies and
    // nothing more is checked.
    if (!r->at_end()) {
        auto prf = take_universal(*r, true, tag::Sequence);
        if (!prf) return Refusal::Kdf;
        if (auto refused = check_prf(*prf)) return refused;
    }
    // The prf is the last field, so any further element refuses the parameters.
    if (!r->at_end()) return Refusal::Kdf;
    return std::nullopt;
}

std::optional<Refusal> check_scrypt(const Tlv& params) {
    auto r = sequence_reader(params);
    if (!r) return Refusal::Kdf;
    if (!take_universal(*r, false, tag::OctetString)) return Refusal::Salt;
    // The scrypt cost may use the full 64-bit range but not 0; a bad cost is reported as an
    // iteration-count refusal.
    if (!take_count(*r, 1, kU64)) return Refusal::IterationCount;
    // blockSize, parallelization and the optional keyLength share one Kdf refusal, and the
    // parameters must end right after them.
    if (!take_count(*r, 1, kU16) || !take_count(*r, 1, kU16) || !maybe_count(*r, 1, kU16) || !r->at_end()) {
        return Refusal::Kdf;
    }
    return std::nullopt;
}

std::expected<Pbes2Cipher, Refusal> pbes2(const std::optional<Tlv>& parameters) {
    auto r = sequence_reader(parameters);
    if (!r) return std::unexpected(Refusal::SchemeParameters);
    auto kdf_tlv = take_universal(*r, true, tag::Sequence);
    auto cipher_tlv = take_universal(*r, true, tag::Sequence);
    // Both members are required and must be constructed SEQUENCEs; a third element refuses the
    // parameters.
    if (!kdf_tlv || !cipher_tlv || !r->at_end()) return std::unexpected(Refusal::SchemeParameters);

    auto kdf = algorithm_identifier(*kdf_tlv);
    // PBKDF2 and scrypt both take parameters, so an AlgorithmIdentifier without them is refused
    // before its OID is matched.
    if (!kdf || !kdf->parameters) return std::unexpected(Refusal::Kdf);
    std::optional<Refusal> refused;
    if (equal(kdf->oid, kPbkdf2)) {
        refused = check_pbkdf2(*kdf->parameters);
    } else if (equal(kdf->oid, kScrypt)) {
        refused = check_scrypt(*kdf->parameters);
    } else {
        refused = Refusal::Kdf;
    }
    if (refused) return std::unexpected(*refused);

    auto cipher = algorithm_identifier(*cipher_tlv);
    if (!cipher) return std::unexpected(Refusal::Cipher);
    // Rows are tried in Pbes2Cipher order and the first OID match decides; its index is cast to
    // the enum, so the table must keep that order.
    for (std::size_t i = 0; i < std::size(kCiphers); ++i) {
        if (!equal(cipher->oid, kCiphers[i].oid)) continue;
        const auto& iv = cipher->parameters;
        if (!iv || !der::is_universal(*iv, false, tag::OctetString)) return std::unexpected(Refusal::Cipher);
        // An AES IV must be exactly 16 octets, while DES and DES-EDE3 accept 8 or more because
        // kAnyLength lifts the upper bound; a 16-octet IV for DES-EDE3 passes.
        if (iv->content.size() < kCiphers[i].min_iv || iv->content.size() > kCiphers[i].max_iv) {
            return std::unexpected(Refusal::Iv);
        }
        return static_cast<Pbes2Cipher>(i);
    }
    return std::unexpected(Refusal::Cipher);
}

std::expected<Pbes1Scheme, Refusal> pbes1(std::size_t position, const std::optional<Tlv>& parameters) {
    auto r = sequence_reader(parameters);
    if (!r) return std::unexpected(Refusal::SchemeParameters);
    auto salt = take_universal(*r, false, tag::OctetString);
    if (!salt) return std::unexpected(Refusal::SchemeParameters);
    // A missing salt is malformed parameters, while a salt of any length but 8 is a Salt refusal.
    if (salt->content.size() != 8) return std::unexpected(Refusal::Salt);
    // The PBES1 count may be 0; only a value above 65535 is refused.
    if (!take_count(*r, 0, kU16)) return std::unexpected(Refusal::IterationCount);
    if (!r->at_end()) return std::unexpected(Refusal::SchemeParameters);
    return static_cast<Pbes1Scheme>(position);
}

std::expected<Pkcs12PbeScheme, Refusal> pkcs12_pbe(std::uint8_t arc, const std::optional<Tlv>& parameters) {
    auto r = sequence_reader(parameters);
    if (!r) return std::unexpected(Refusal::SchemeParameters);
    if (!take_universal(*r, false, tag::OctetString)) return std::unexpected(Refusal::Salt);
    auto count = der::take_any(*r);
    // Unlike take_count, the count must carry the universal INTEGER tag, and it then only has to
    // be positive, with no upper bound.
    if (!count || !der::is_universal(*count, false, tag::Integer)) return std::unexpected(Refusal::SchemeParameters);
    if (!der::positive_integer(*count)) return std::unexpected(Refusal::IterationCount);
    if (!r->at_end()) return std::unexpected(Refusal::SchemeParameters);
    // The caller has already checked that arc is 1 to 6, so the subtraction stays within
    // Pkcs12PbeScheme.
    return static_cast<Pkcs12PbeScheme>(arc - kFirstPkcs12Pbe);
}

}  // namespace

std::expected<EncryptionScheme, EncryptedKeyRefusal> encrypted_private_key_info(der::Bytes input) {
    // The whole input must read as one TLV; anything read_single rejects is a Structure refusal.
    auto outer = der::read_single(input);
    if (!outer) return std::unexpected(Refusal::Structure);
    auto r = sequence_reader(*outer);
    if (!r) return std::unexpected(Refusal::Structure);
    auto alg_tlv = take_universal(*r, true, tag::Sequence);
    auto data = take_universal(*r, false, tag::OctetString);
    // encryptedData only has to be present as an OCTET STRING; its contents are never read.
    if (!alg_tlv || !data || !r->at_end()) return std::unexpected(Refusal::Structure);
    auto alg = algorithm_identifier(*alg_tlv);
    if (!alg) return std::unexpected(Refusal::Structure);

    // PBES2 shares the PKCS#5 prefix as arc 13, so it is matched first; the PBES1 table does not
    // list 13 in any case.
    if (equal(alg->oid, kPbes2)) {
        auto cipher = pbes2(alg->parameters);
        if (!cipher) return std::unexpected(cipher.error());
        return *cipher;
    }
    // An arc under the PKCS#5 prefix missing from the PBES1 table, such as PBKDF2's 12, falls
    // through to the PKCS#12 check and ends as UnknownScheme.
    if (auto arc = last_arc_after(alg->oid, kPkcs5Arc)) {
        for (std::size_t i = 0; i < std::size(kPbes1LastArc); ++i) {
            if (kPbes1LastArc[i] != *arc) continue;
            auto scheme = pbes1(i, alg->parameters);
            if (!scheme) return std::unexpected(scheme.error());
            return *scheme;
        }
    }
    // Arc 0 or arcs above 6 under the PKCS#12 prefix are unknown schemes.
    if (auto arc = last_arc_after(alg->oid, kPkcs12PbeArc); arc && *arc >= kFirstPkcs12Pbe && *arc <= kLastPkcs12Pbe) {
        auto scheme = pkcs12_pbe(*arc, alg->parameters);
        if (!scheme) return std::unexpected(scheme.error());
        return *scheme;
    }
    return std::unexpected(Refusal::UnknownScheme);
}

}  // namespace scanner_core_common_impls::extractors::schema
