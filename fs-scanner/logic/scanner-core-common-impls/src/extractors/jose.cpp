/*
 * Recognises JOSE data: a JSON Web Key, or a compact JWS or JWE serialization. The match step
 * looks only at the match phase's head, cut back to whole characters, and accepts it when it fits
 * the JSON-object or the JWT pattern. Extraction tries the bytes as a JWK first and reports it as
 * a symmetric key. Otherwise it reads a compact serialization, whose header becomes a JWS or JWE
 * header record, kept with the bytes of its last part.
 */
#include "scanner_core_common_impls/extractors/jose.hpp"

#include <numeric>
#include <string>
#include <string_view>
#include <utility>

#include "scanner_core_common_impls/jose/jose_patterns.hpp"
#include "scanner_core_common_impls/match_phase.hpp"
#include "scanner_core_common_impls/text/utf8.hpp"

namespace scanner_core_common_impls::extractors {

namespace {

namespace fsm = fs_scan_models;
namespace alg = fs_scan_models::alg;
using jose::JoseHeader;

// A header's own "jwk" member, when present, goes through the same conversion as a JWK found
// alone, so it too becomes symmetric-key metadata.
std::optional<model_types::Box<fsm::CryptographicMetadata>> nested_jwk(const JoseHeader& h) {
    auto jwk = h.jwk("jwk");
    if (!jwk) return std::nullopt;
    return model_types::Box<fsm::CryptographicMetadata>(JoseMatchAndExtract::jwk_to_crypto_metadata(*jwk));
}

// The members a JWS and a JWE header have in common.
template <class Record>
void read_common_members(Record& r, const JoseHeader& h) {
    r.algorithm = h.text("alg");
    r.jwk = nested_jwk(h);
    r.content_type = h.text("cty");
    r.token_type = h.text("typ");
    r.url = h.text("url");
    r.jwk_set_url = h.text("jku");
    r.key_id = h.text("kid");
    r.critical = h.texts("crit");
    r.x509_url = h.text("x5u");
    r.nonce = h.base64url_bytes("nonce");
    r.x509_certificate_chain = h.base64_list("x5c");
    r.x509_certificate_sha1_thumbprint = h.base64url_bytes("x5t");
    r.x509_certificate_sha256_thumbprint = h.base64url_bytes("x5t#S256");
}

// Only a JWS header stops at the common members; every other kind is filled as a JWE header, which
// also takes the claim and key-agreement members below.
fsm::JwtHeader header_record(const JoseHeader& h) {
    if (h.kind() == jose::HeaderKind::Jws) {
        fsm::JwsHeaderMetadata r;
        read_common_members(r, h);
        return fsm::jwt::JwsHeader{std::move(r)};
    }
    fsm::JweHeaderMetadata r;
    read_common_members(r, h);
    r.subject = h.text("sub");
    r.agreement_partyuinfo = h.base64url_bytes("apu");
    r.agreement_partyvinfo = h.base64url_bytes("apv");
    // A list of audiences is kept as its texts joined with nothing between them.
    if (auto audience = h.text_or_texts("aud")) r.audience = std::accumulate(audience->begin(), audience->end(), std::string());
    r.compression = h.text("zip");
    r.issuer = h.text("iss");
    r.content_encryption = h.text("enc");
    return fsm::jwt::JweHeader{std::move(r)};
}

scanner_core_traits::ExtractResult finding(fsm::CryptographicMetadata metadata) {
    return file_finding(std::move(metadata));
}

}  // namespace

bool JoseMatchAndExtract::matches(const std::filesystem::path& path, const scanner_core_traits::ContentReader& reader,
                                  scanner_core_traits::FileStorageMap& storage) const {
    auto s = populate_match_data(path, reader, storage);
    return s->read_match_data([](const MatchData& md) {
        // A head that is missing or is not text never matches.
        if (!md.contents || !md.contents_text) return false;
        // Without the character the end of the prefix cuts, if any.
        const std::size_t length = md.contents_utf8 ? md.contents->size() : *text::utf8_text_length(*md.contents);
        const std::string_view prefix(reinterpret_cast<const char*>(md.contents->data()), length);
        return jose::json_object_regex_matches(prefix) || jose::jwt_regex_matches(prefix);
    });
}

fsm::CryptographicMetadata JoseMatchAndExtract::jwk_to_crypto_metadata(const jose::Jwk& jwk) {
    // With no "alg" member the algorithm stays Unknown; "HS256" becomes HMAC-SHA-256, and any
    // other name is kept by its text as Other.
    fsm::CryptographicAlgorithm algorithm = alg::Unknown{};
    if (jwk.algorithm) {
        if (*jwk.algorithm == "HS256") {
            algorithm = alg::HmacSha{256};
        } else {
            algorithm = alg::Other{0, *jwk.algorithm, std::nullopt};
        }
    }
    return fsm::cm::SymmetricKey{fsm::SymmetricKeyMetadata{std::move(algorithm), fsm::enc::Unencrypted{}, std::nullopt}};
}

scanner_core_traits::ExtractResult JoseMatchAndExtract::extract_from_bytes(std::span<const std::uint8_t> bytes) {
    // A value that reads as a JWK is never tried as a compact serialization; bytes that are
    // neither give no finding.
    if (auto jwk = jose::read_jwk(bytes)) return finding(jwk_to_crypto_metadata(*jwk));
    auto compact = jose::read_compact(bytes);
    if (!compact) return no_finding();
    fsm::JwtMetadata meta{header_record(compact->header),
                          fsm::Bytes(compact->last_part.begin(), compact->last_part.end())};
    return finding(fsm::cm::Jwt{std::move(meta)});
}

}  // namespace scanner_core_common_impls::extractors
