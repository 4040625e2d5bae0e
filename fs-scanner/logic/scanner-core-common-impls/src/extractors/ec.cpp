// The per-algorithm EC_KEY API is what this extractor relies on (see legacy_keys.hpp).
#define OPENSSL_SUPPRESS_DEPRECATED

#include "scanner_core_common_impls/extractors/ec.hpp"

#include <openssl/obj_mac.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <optional>

#include "der_schemas.hpp"
#include "key_algorithms.hpp"
#include "key_forms.hpp"
#include "key_shape.hpp"
#include "legacy_keys.hpp"
#include "scanner_core_common_impls/der/schema_kit.hpp"
#include "scanner_core_common_impls/result_memo.hpp"

namespace scanner_core_common_impls::extractors {

namespace {

namespace fsm = fs_scan_models;

using EcGroupPtr = std::unique_ptr<EC_GROUP, ossl::Deleter<EC_GROUP_free>>;
using EcPointPtr = std::unique_ptr<EC_POINT, ossl::Deleter<EC_POINT_free>>;

using key_algorithms::kIdEcPublicKey;

// The curve prime256v1 1.2.840.10045.3.1.7, as content octets.
constexpr std::uint8_t kPrime256v1[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};

// Ec{order bits}; the curve is named only for prime256v1.
fsm::CryptographicAlgorithm ec_algorithm(const EC_GROUP* group) {
    if (group == nullptr) return fsm::alg::Ec{0, std::nullopt};
    const int bits = EC_GROUP_order_bits(group);
    std::optional<fsm::Curve> curve;
    if (EC_GROUP_get_curve_name(group) == NID_X9_62_prime256v1) curve = fsm::Curve::P256;
    return fsm::alg::Ec{bits > 0 ? static_cast<std::uint32_t>(bits) : 0, curve};
}

scanner_core_traits::ExtractResult private_key_finding(const EC_KEY* key) {
    return ossl::private_key_finding(key, i2d_ECPrivateKey, "EC", ec_algorithm(EC_KEY_get0_group(key)));
}

// The forms of an EC key the value's shape leaves open; a PKCS#8 key of id-ecPublicKey, with parameters.
KeyForms ec_forms(std::span<const std::uint8_t> der) {
    const KeyShape shape = key_shape(der);
    return key_forms(shape.may_be_ec_public_key_info, shape.may_be_ec_private_key, der,
                     [](const schema::AlgorithmIdentifierView& algorithm) {
                         return std::ranges::equal(algorithm.oid, kIdEcPublicKey) && algorithm.parameters;
                     });
}

// The P-256 group, made once per thread. OpenSSL makes a key's group anew for every key it decodes (its
// Montgomery constants and generator included), which is most of what the decode of a P-256 public key costs.
// A group is not made to be shared between threads, and the read-ahead workers decode keys on several at once.
// Null while OpenSSL cannot make it (memory that ran out): it is made at a later use.
const EC_GROUP* p256_group() {
    thread_local EcGroupPtr group;
    if (!group) {
        group.reset(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
        if (!group) ERR_clear_error();
    }
    return group.get();
}

// The point of a P-256 SubjectPublicKeyInfo in the form every tool writes, which nothing but the point tells from
// another: SEQUENCE { SEQUENCE { id-ecPublicKey, prime256v1 }, BIT STRING without unused bits }, strict DER
// covering the input.
std::optional<der::Bytes> p256_point(std::span<const std::uint8_t> der) {
    auto outer = der::read_single(der);
    if (!outer || !der::is_sequence(*outer)) return std::nullopt;
    der::Reader spki(outer->content);
    auto algorithm = der::take_universal(spki, true, der::tag::Sequence);
    auto key = der::take_universal(spki, false, der::tag::BitString);
    if (!algorithm || !key || !spki.at_end()) return std::nullopt;
    der::Reader identifiers(algorithm->content);
    auto type = der::take_universal(identifiers, false, der::tag::ObjectIdentifier);
    auto curve = der::take_universal(identifiers, false, der::tag::ObjectIdentifier);
    if (!type || !curve || !identifiers.at_end() || !std::ranges::equal(type->content, kIdEcPublicKey) ||
        !std::ranges::equal(curve->content, kPrime256v1)) {
        return std::nullopt;
    }
    if (key->content.size() < 2 || key->content[0] != 0x00) return std::nullopt;
    return key->content.subspan(1);
}

// A P-256 public key in that form, as d2i_EC_PUBKEY reads it (the named curve's group, then the point decoded on
// it), on the thread's group. Nullopt when the form is another or the point is not one on the curve: d2i_EC_PUBKEY
// decides then.
std::optional<scanner_core_traits::ExtractResult> read_p256_public_key(std::span<const std::uint8_t> der) {
    const auto point = p256_point(der);
    if (!point) return std::nullopt;
    const EC_GROUP* group = p256_group();
    if (group == nullptr) return std::nullopt;
    EcPointPtr decoded{EC_POINT_new(group)};
    if (!decoded || EC_POINT_oct2point(group, decoded.get(), point->data(), point->size(), nullptr) != 1) {
        ERR_clear_error();
        return std::nullopt;
    }
    return ossl::public_key_finding(der, ec_algorithm(group));
}

// A SEC1 ECPrivateKey, a SubjectPublicKeyInfo, or a PKCS#8 key wrapping an ECPrivateKey, in that order.
scanner_core_traits::ExtractResult read_key(std::span<const std::uint8_t> der, const KeyForms& forms) {
    const ossl::ErrorQueueGuard clear_errors;
    if (forms.private_key) {
        if (auto key = ossl::parse_der<ossl::EcKeyPtr>(der, d2i_ECPrivateKey)) return private_key_finding(key.get());
    }
    if (forms.public_key_info) {
        if (auto p256 = read_p256_public_key(der)) return std::move(*p256);
        if (auto key = ossl::parse_der<ossl::EcKeyPtr>(der, d2i_EC_PUBKEY)) {
            return ossl::public_key_finding(der, ec_algorithm(EC_KEY_get0_group(key.get())));
        }
    }

    // The same key wrapped in PKCS#8 (version 1 or 2) is reported as its SEC1 form. The curve comes from
    // the algorithm's parameters, a named curve or explicit ones, unless the inner ECPrivateKey names its
    // own (OpenSSL's PKCS#8 writer leaves them out there); any curve OpenSSL knows, SM2 included.
    if (!forms.pkcs8) return no_finding();
    const der::Tlv& parameters = *forms.pkcs8->algorithm.parameters;
    if (!der::is_universal(parameters, false, der::tag::ObjectIdentifier) && !der::is_sequence(parameters)) {
        return no_finding();
    }
    const der::Bytes inner = forms.pkcs8->private_key;
    auto key = ossl::parse_der<ossl::EcKeyPtr>(parameters.encoded, d2i_ECParameters);
    if (!key || inner.empty() || inner.size() > static_cast<std::size_t>(LONG_MAX)) return no_finding();
    EC_KEY* filled = key.get();
    const unsigned char* p = inner.data();
    if (d2i_ECPrivateKey(&filled, &p, static_cast<long>(inner.size())) == nullptr) return no_finding();
    return private_key_finding(key.get());
}

}  // namespace

scanner_core_traits::ExtractResult EcMatchAndExtract::extract_from_der(std::span<const std::uint8_t> der) {
    // Values no decoder takes (certificates, other keys) are refused before the memo looks at their bytes.
    const KeyForms forms = ec_forms(der);
    if (!forms.any()) return no_finding();
    // The keys read so far, by their bytes: a file of many copies of one key (or one key in many files) is
    // decoded once.
    static ResultMemo memo;
    return memo.get(der, [&forms](std::span<const std::uint8_t> bytes) { return read_key(bytes, forms); });
}

}  // namespace scanner_core_common_impls::extractors
