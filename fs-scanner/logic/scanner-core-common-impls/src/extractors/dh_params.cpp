// The per-algorithm DH API is what this extractor relies on (see legacy_keys.hpp).
#define OPENSSL_SUPPRESS_DEPRECATED

#include "scanner_core_common_impls/extractors/dh_params.hpp"

#include <openssl/bn.h>

#include "integer_pair.hpp"
#include "key_shape.hpp"
#include "legacy_keys.hpp"
#include "scanner_core_common_impls/result_memo.hpp"

namespace scanner_core_common_impls::extractors {

namespace {

namespace fsm = fs_scan_models;

fsm::Bytes unsigned_bytes(const BIGNUM* n) {
    fsm::Bytes out(static_cast<std::size_t>(BN_num_bytes(n)), 0);
    if (!out.empty()) BN_bn2bin(n, out.data());
    return out;
}

scanner_core_traits::ExtractResult read_parameters(std::span<const std::uint8_t> der) {
    const ossl::ErrorQueueGuard clear_errors;
    auto dh = ossl::parse_der<ossl::DhPtr>(der, d2i_DHparams);
    if (!dh) return no_finding();
    const BIGNUM* p = nullptr;
    const BIGNUM* q = nullptr;
    const BIGNUM* g = nullptr;
    DH_get0_pqg(dh.get(), &p, &q, &g);
    if (p == nullptr || g == nullptr) return no_finding();
    fsm::DiffieHellmanParamsMetadata record{unsigned_bytes(p), unsigned_bytes(g), std::nullopt};
    if (q != nullptr) record.q = unsigned_bytes(q);
    return file_finding(fsm::cm::Parameters{fsm::ParametersMetadata{fsm::params::DiffieHellman{std::move(record)}}});
}

}  // namespace

scanner_core_traits::ExtractResult DhParamsMatchAndExtract::extract_from_der(std::span<const std::uint8_t> der,
                                                                             std::string_view pem_label) {
    if (!key_shape(der).may_be_dh_parameters) return no_finding();
    if (classify_integer_pair(der, pem_label) == IntegerPair::RsaPublicKey) return no_finding();
    // Whether a pair of INTEGERs is taken for parameters depends on the pair tests of the file at hand; what
    // OpenSSL reads from the bytes then does not, and is remembered by them.
    static ResultMemo memo;
    return memo.get(der, read_parameters);
}

scanner_core_traits::ExtractResult DhParamsMatchAndExtract::extract(const std::filesystem::path& path,
                                                        const scanner_core_traits::ContentReader& reader,
                                                        scanner_core_traits::FileStorageMap& storage) const {
    const PairTestsOfFile tests;
    return DerExtractor::extract(path, reader, storage);
}

}  // namespace scanner_core_common_impls::extractors
