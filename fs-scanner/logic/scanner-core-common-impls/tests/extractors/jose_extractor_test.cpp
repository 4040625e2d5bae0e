// The JOSE extractor on PyJWT- and cryptography-made tokens and hand-written JWK files (fixtures/jose,
// from make_fixtures.py), on hand-made headers, and through the whole extractor list.

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "file_harness.hpp"
#include "robustness.hpp"
#include "scanner_core_common_impls/extractors/jose.hpp"
#include "scanner_core_common_impls/jose/jose_patterns.hpp"
#include "scanner_core_common_impls/jose/jose_reader.hpp"
#include "scanner_core_common_impls/pem/base64.hpp"
#include "test_support.hpp"

namespace scanner_core_common_impls::extractors {
namespace {

using namespace extractors_test;
namespace fsm = fs_scan_models;
namespace alg = fs_scan_models::alg;
using fsm::CryptographicAlgorithm;

Bytes jose_fixture(const std::string& name) { return fixture("jose/" + name); }

std::optional<fsm::CryptographicMetadata> entry(const Bytes& bytes) {
    auto result = JoseMatchAndExtract::extract_from_bytes(bytes);
    EXPECT_TRUE(result.has_value());  // the entry never gives an error
    if (!result || !*result) return std::nullopt;
    const auto* file = (*result)->as_file_metadata();
    if (file == nullptr) return std::nullopt;
    return *file;
}

fsm::JwtMetadata jwt(const Bytes& bytes) {
    auto found = entry(bytes);
    EXPECT_TRUE(found.has_value());
    if (!found) return {};
    const auto* j = found->get_if<fsm::cm::Jwt>();
    EXPECT_NE(j, nullptr) << model_types::dump(*found);
    return j ? *j->value : fsm::JwtMetadata{};
}

fsm::JwsHeaderMetadata jws_header(const fsm::JwtMetadata& m) {
    const auto* h = m.header.get_if<fsm::jwt::JwsHeader>();
    EXPECT_NE(h, nullptr);
    return h ? h->value : fsm::JwsHeaderMetadata{};
}

fsm::JweHeaderMetadata jwe_header(const fsm::JwtMetadata& m) {
    const auto* h = m.header.get_if<fsm::jwt::JweHeader>();
    EXPECT_NE(h, nullptr);
    return h ? h->value : fsm::JweHeaderMetadata{};
}

// What the JWK rule makes of an "alg".
fsm::CryptographicMetadata key_finding(CryptographicAlgorithm algorithm) {
    return fsm::cm::SymmetricKey{fsm::SymmetricKeyMetadata{std::move(algorithm), fsm::enc::Unencrypted{}, std::nullopt}};
}

// The part after the last "." of a file, as text.
std::string after_last_dot(const Bytes& b) {
    const std::string s(b.begin(), b.end());
    return s.substr(s.rfind('.') + 1);
}

Bytes sha(const Bytes& b, bool sha256) {
    Bytes out(sha256 ? SHA256_DIGEST_LENGTH : SHA_DIGEST_LENGTH);
    if (sha256) {
        SHA256(b.data(), b.size(), out.data());
    } else {
        SHA1(b.data(), b.size(), out.data());
    }
    return out;
}


std::vector<ExtractorSlot> reporting_slots(const Bytes& bytes) {
    std::vector<ExtractorSlot> slots;
    for (const auto& r : scan_bytes(bytes)) slots.push_back(r.slot);
    return slots;
}

const std::vector<ExtractorSlot> kOnlyJose{ExtractorSlot::Jose};

// ---- JWK files ----------------------------------------------------------------------------------

TEST(JoseExtractor, JwkFilesBecomeSymmetricKeysByTheirAlg) {
    struct Case {
        const char* file;
        CryptographicAlgorithm algorithm;
    };
    const Case cases[] = {
        {"jwk_oct_hs256.json", alg::HmacSha{256}},
        {"jwk_oct_hs512.json", alg::Other{0, "HS512", std::nullopt}},
        {"jwk_oct_no_alg.json", alg::Unknown{}},
        // the key type is not looked at: an RSA key is a symmetric-key finding too
        {"jwk_rsa_rs256.json", alg::Other{0, "RS256", std::nullopt}},
        {"jwk_okp_ed25519.json", alg::Other{0, "EdDSA", std::nullopt}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const Bytes bytes = jose_fixture(c.file);
        EXPECT_TRUE(matches_bytes<JoseMatchAndExtract>(bytes));
        auto found = entry(bytes);
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(*found, key_finding(c.algorithm)) << model_types::dump(*found);
        // through the whole list only the JOSE extractor reports it
        EXPECT_EQ(reporting_slots(bytes), kOnlyJose);
    }
}

TEST(JoseExtractor, MatchedJsonThatIsNoJoseObjectGivesNothing) {
    for (const char* file : {"jwk_set.json", "jwk_use_not_text.json", "jwk_bom.json", "not_a_jwk.json",
                             "jwk_nested_200.json", "auth_header.txt"}) {
        SCOPED_TRACE(file);
        const Bytes bytes = jose_fixture(file);
        EXPECT_TRUE(matches_bytes<JoseMatchAndExtract>(bytes));
        EXPECT_FALSE(entry(bytes).has_value());
        EXPECT_TRUE(scan_bytes(bytes).empty());
    }
}

// ---- compact JWS and JWE ------------------------------------------------------------------------

TEST(JoseExtractor, Hs256JwsWithAndWithoutAFinalLineFeed) {
    const Bytes plain = jose_fixture("jws_hs256.jwt");
    const Bytes with_lf = jose_fixture("jws_hs256_lf.jwt");
    for (const Bytes* bytes : {&plain, &with_lf}) {
        EXPECT_TRUE(matches_bytes<JoseMatchAndExtract>(*bytes));
        EXPECT_EQ(reporting_slots(*bytes), kOnlyJose);
        const auto m = jwt(*bytes);
        fsm::JwsHeaderMetadata want;
        want.algorithm = "HS256";
        want.token_type = "JWT";
        EXPECT_EQ(jws_header(m), want) << model_types::dump(m);
        // the signature is the text after the last ".", whatever follows the token included
        EXPECT_EQ(std::string(m.signature.begin(), m.signature.end()), after_last_dot(*bytes));
    }
    const auto sig = jwt(with_lf).signature;
    ASSERT_FALSE(sig.empty());
    EXPECT_EQ(sig.back(), '\n');
    EXPECT_EQ(Bytes(sig.begin(), sig.end() - 1), jwt(plain).signature);
}

TEST(JoseExtractor, EveryJwsHeaderMember) {
    const Bytes cert = fixture("cert_rsa_sha256.der");
    const auto m = jwt(jose_fixture("jws_all_members.jwt"));
    fsm::JwsHeaderMetadata want;
    want.algorithm = "EdDSA";
    want.jwk = model_types::Box<fsm::CryptographicMetadata>(key_finding(alg::Other{0, "EdDSA", std::nullopt}));
    want.content_type = "JWT";
    want.token_type = "JWT";
    want.url = "https://example.com/acme/new-order";
    want.jwk_set_url = "https://example.com/jwks.json";
    want.key_id = "ed-1";
    want.critical = std::vector<std::string>{"https://example.com/ext"};
    want.x509_url = "https://example.com/cert.pem";
    want.nonce = text("fixed-nonce-0001");
    want.x509_certificate_chain = std::vector<Bytes>{cert};
    want.x509_certificate_sha1_thumbprint = sha(cert, false);
    want.x509_certificate_sha256_thumbprint = sha(cert, true);
    EXPECT_EQ(jws_header(m), want) << model_types::dump(m);
}

TEST(JoseExtractor, DirectJweIsMatchedByTheTokenSearch) {
    const Bytes bytes = jose_fixture("jwe_dir_a256gcm.jwe");
    const std::string_view prefix(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    EXPECT_FALSE(jose::json_object_regex_matches(prefix));
    EXPECT_TRUE(jose::jwt_regex_matches(prefix));
    EXPECT_TRUE(matches_bytes<JoseMatchAndExtract>(bytes));
    EXPECT_EQ(reporting_slots(bytes), kOnlyJose);
    const auto m = jwt(bytes);
    fsm::JweHeaderMetadata want;
    want.algorithm = "dir";
    want.content_encryption = "A256GCM";
    EXPECT_EQ(jwe_header(m), want) << model_types::dump(m);
    // the fifth part, the authentication tag, and the file's final line feed
    EXPECT_EQ(std::string(m.signature.begin(), m.signature.end()), after_last_dot(bytes));
    EXPECT_EQ(m.signature.back(), '\n');
}

// JWEs whose second part is the content key encrypted with RSA-OAEP, wrapped with A128KW, or wrapped
// with a key agreed by ECDH-ES: matched by the token search and reported like a direct one, also when
// the token is longer than the match prefix.
TEST(JoseExtractor, JwesWithAnEncryptedKeyAreMatchedAndReported) {
    struct Case {
        const char* file;
        const char* algorithm;
        std::function<void(fsm::JweHeaderMetadata&)> more;
    };
    const std::vector<Case> cases = {
        {"jwe_rsa_oaep_a128gcm.jwe", "RSA-OAEP", [](fsm::JweHeaderMetadata& h) { h.key_id = "rsa-1"; }},
        // longer than the match prefix, which ends inside its ciphertext
        {"jwe_rsa_oaep_large.jwe", "RSA-OAEP", [](fsm::JweHeaderMetadata& h) { h.key_id = "rsa-1"; }},
        {"jwe_a128kw_a128gcm.jwe", "A128KW",
         [](fsm::JweHeaderMetadata& h) {
             h.token_type = "JWE";
             h.content_type = "JWT";
         }},
        {"jwe_ecdh_es_a128kw.jwe", "ECDH-ES+A128KW",
         [](fsm::JweHeaderMetadata& h) {
             h.agreement_partyuinfo = text("Alice");
             h.agreement_partyvinfo = text("Bob");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const Bytes bytes = jose_fixture(c.file);
        const std::string token(bytes.begin(), bytes.end());
        // Five parts, the second one neither empty nor the start of a header.
        ASSERT_EQ(std::count(token.begin(), token.end(), '.'), 4);
        const std::string key = token.substr(token.find('.') + 1, 2);
        ASSERT_TRUE(key.size() == 2 && key != "ey" && key != "ew" && key[0] != '.');
        const std::string_view prefix(token.data(), std::min<std::size_t>(token.size(), 1024));
        EXPECT_TRUE(jose::jwt_regex_matches(prefix));
        EXPECT_TRUE(matches_bytes<JoseMatchAndExtract>(bytes));
        EXPECT_EQ(reporting_slots(bytes), kOnlyJose);
        const auto m = jwt(bytes);
        fsm::JweHeaderMetadata want;
        want.algorithm = c.algorithm;
        want.content_encryption = "A128GCM";
        c.more(want);
        EXPECT_EQ(jwe_header(m), want) << model_types::dump(m);
        // the fifth part, the authentication tag, with whatever follows it in the file
        EXPECT_EQ(std::string(m.signature.begin(), m.signature.end()), after_last_dot(bytes));
    }
    // A JWS keeps needing a second part that starts like a header: a payload that is not JSON text is
    // not matched, however its parts are made.
    EXPECT_FALSE(jose::jwt_regex_matches("eyJhbGciOiJIUzI1NiJ9.cGxhaW4gdGV4dA.c2lnbmF0dXJl"));
    EXPECT_FALSE(matches_bytes<JoseMatchAndExtract>(text("eyJhbGciOiJIUzI1NiJ9.cGxhaW4gdGV4dA.c2lnbmF0dXJl\n")));
}

TEST(JoseExtractor, EveryJweHeaderMember) {
    const Bytes cert = fixture("cert_rsa_sha256.der");
    const auto m = jwt(jose_fixture("jwe_all_members.jwe"));
    fsm::JweHeaderMetadata want;
    want.algorithm = "dir";
    want.jwk = model_types::Box<fsm::CryptographicMetadata>(key_finding(alg::HmacSha{256}));
    want.content_type = "JWT";
    want.subject = "1234567890";
    want.token_type = "JWE";
    want.url = "https://example.com/inbox";
    want.jwk_set_url = "https://example.com/jwks.json";
    want.key_id = "aes-1";
    want.critical = std::vector<std::string>{"exp"};
    want.agreement_partyuinfo = text("Alice");
    want.agreement_partyvinfo = text("Bob");
    want.audience = "ab";  // ["a", "b"], joined with nothing between them
    want.compression = "DEF";
    want.issuer = "https://issuer.example";
    want.content_encryption = "A256GCM";
    want.x509_url = "https://example.com/cert.pem";
    want.nonce = text("fixed-nonce-0002");
    want.x509_certificate_chain = std::vector<Bytes>{cert};
    want.x509_certificate_sha1_thumbprint = sha(cert, false);
    want.x509_certificate_sha256_thumbprint = sha(cert, true);
    EXPECT_EQ(jwe_header(m), want) << model_types::dump(m);

    EXPECT_EQ(jwe_header(jwt(jose_fixture("jwe_aud_text.jwe"))).audience, "only-one");
}

TEST(JoseExtractor, ABadX5tLeavesOnlyItsFieldAbsent) {
    const auto m = jwt(jose_fixture("jws_bad_x5t.jwt"));
    fsm::JwsHeaderMetadata want;
    want.algorithm = "HS256";
    want.token_type = "JWT";
    want.key_id = "a";
    EXPECT_EQ(jws_header(m), want) << model_types::dump(m);
}

// Every member of a full JWE header, made wrong one at a time: only that member's field goes.
TEST(JoseExtractor, AnyBadMemberLeavesOnlyItsFieldAbsent) {
    using R = fsm::JweHeaderMetadata;
    struct Member {
        const char* name;
        const char* good;
        const char* bad;
        std::function<void(R&)> clear;
    };
    const std::vector<Member> members = {
        {"alg", R"("dir")", "7", [](R& r) { r.algorithm.reset(); }},
        {"jwk", R"({"kty":"oct","alg":"A128KW"})", R"({"kty":"oct","key_ops":"wrapKey"})", [](R& r) { r.jwk.reset(); }},
        {"cty", R"("JWT")", "[]", [](R& r) { r.content_type.reset(); }},
        {"sub", R"("s")", "{}", [](R& r) { r.subject.reset(); }},
        {"typ", R"("JWE")", "null", [](R& r) { r.token_type.reset(); }},
        {"url", R"("u")", "true", [](R& r) { r.url.reset(); }},
        {"jku", R"("k")", "1.5", [](R& r) { r.jwk_set_url.reset(); }},
        {"kid", R"("i")", R"(["i"])", [](R& r) { r.key_id.reset(); }},
        {"crit", R"(["exp"])", R"(["exp",1])", [](R& r) { r.critical.reset(); }},
        {"apu", R"("QWxpY2U")", R"("QWxpY2U=")", [](R& r) { r.agreement_partyuinfo.reset(); }},
        {"apv", R"("Qm9i")", R"("Qm9i!")", [](R& r) { r.agreement_partyvinfo.reset(); }},
        {"aud", R"(["a","b"])", R"(["a",2])", [](R& r) { r.audience.reset(); }},
        {"zip", R"("DEF")", "0", [](R& r) { r.compression.reset(); }},
        {"iss", R"("i")", "{}", [](R& r) { r.issuer.reset(); }},
        {"enc", R"("A128GCM")", "[]", [](R& r) { r.content_encryption.reset(); }},
        {"x5u", R"("x")", "1", [](R& r) { r.x509_url.reset(); }},
        {"nonce", R"("bm9uY2U")", R"("bm9uY2U=")", [](R& r) { r.nonce.reset(); }},
        {"x5c", R"(["Zm9v"])", R"(["Zm9v","Zm9"])", [](R& r) { r.x509_certificate_chain.reset(); }},
        {"x5t", R"("eDV0")", R"("!!")", [](R& r) { r.x509_certificate_sha1_thumbprint.reset(); }},
        {"x5t#S256", R"("eDV0MjU2")", R"("eDV0MjU2+")", [](R& r) { r.x509_certificate_sha256_thumbprint.reset(); }},
    };
    auto token = [&](std::size_t bad_at) {
        std::string header = "{";
        for (std::size_t i = 0; i < members.size(); ++i) {
            header += std::string(i ? "," : "") + "\"" + members[i].name + "\":" +
                      (i == bad_at ? members[i].bad : members[i].good);
        }
        return text(b64url(header + "}") + "..aXY.Y3Q.dGFn");
    };
    const R all = jwe_header(jwt(token(members.size())));
    ASSERT_EQ(all.audience, "ab");
    ASSERT_TRUE(all.jwk.has_value());
    ASSERT_TRUE(all.x509_certificate_sha256_thumbprint.has_value());
    for (std::size_t i = 0; i < members.size(); ++i) {
        SCOPED_TRACE(members[i].name);
        R want = all;
        members[i].clear(want);
        ASSERT_NE(want, all);
        EXPECT_EQ(jwe_header(jwt(token(i))), want);
    }
}

TEST(JoseExtractor, NotMatchedOrNotReadAsAToken) {
    // an unsecured JWT has nothing after its second "."
    const Bytes unsecured = jose_fixture("jwt_unsecured.jwt");
    EXPECT_FALSE(matches_bytes<JoseMatchAndExtract>(unsecured));
    EXPECT_TRUE(scan_bytes(unsecured).empty());
    // a token after other words is matched, but the whole text is no compact serialization
    const Bytes auth = jose_fixture("auth_header.txt");
    EXPECT_TRUE(matches_bytes<JoseMatchAndExtract>(auth));
    EXPECT_FALSE(entry(auth).has_value());
    // JSON of a token's shape but a part too many or too few
    const Bytes hs256 = jose_fixture("jws_hs256.jwt");
    const std::string token(hs256.begin(), hs256.end());
    EXPECT_FALSE(entry(text(token + ".more")).has_value());
    EXPECT_FALSE(entry(text(token.substr(0, token.rfind('.')))).has_value());
}

// Dotted names have the shape of a JWE with an encrypted key, but a first part far shorter than any JOSE
// header: such text files are not matched (and so not read whole).
TEST(JoseExtractor, DottedNamesAreNotMatched) {
    const char* const texts[] = {
        "$ORIGIN example.com.\nnews.example.com. IN A 192.0.2.1\nwww IN CNAME news.example.com.\n",
        "server_name gateway.mtls.googleapis.com.;\n",
        "Moved to www.eyewear.example.org. See the release notes.\n",
        "key = ewogICJhbGciOiA.abc.def.\n",  // 16 characters from "ew" would be enough: this is 15
    };
    for (const char* t : texts) EXPECT_FALSE(matches_bytes<JoseMatchAndExtract>(text(t))) << t;
}

// Every token fixture is still matched by its start and reported as a token.
TEST(JoseExtractor, EveryTokenFixtureIsMatched) {
    int tokens = 0;
    for (const auto& entry_path : std::filesystem::directory_iterator(std::string(TEST_SOURCE_DIR) + "/fixtures/jose")) {
        const std::string name = entry_path.path().filename().string();
        const std::string ext = entry_path.path().extension().string();
        if ((ext != ".jwe" && ext != ".jwt") || name == "jwt_unsecured.jwt") continue;
        SCOPED_TRACE(name);
        const Bytes bytes = jose_fixture(name);
        const std::string_view prefix(reinterpret_cast<const char*>(bytes.data()), std::min<std::size_t>(bytes.size(), 1024));
        // A header longer than the match prefix (one carrying a certificate chain) can't be found by its start.
        if (prefix.find('.') == std::string_view::npos) continue;
        EXPECT_TRUE(jose::jwt_regex_matches(prefix));
        EXPECT_TRUE(matches_bytes<JoseMatchAndExtract>(bytes));
        auto found = entry(bytes);
        ASSERT_TRUE(found.has_value());
        EXPECT_NE(found->get_if<fsm::cm::Jwt>(), nullptr);
        ++tokens;
    }
    EXPECT_GE(tokens, 9);
}

// ---- the match prefix ---------------------------------------------------------------------------

// The character the end of the prefix cuts is the cut's, not the file's: the JWK is text, and reported.
TEST(JoseExtractor, APrefixThatEndsInsideACharacterIsMatchedAsText) {
    // A JWK longer than 1024 bytes with a two-byte character at bytes `at` and `at` + 1.
    auto long_jwk = [](std::size_t at) {
        const std::string head = R"({"kty":"oct","alg":"HS256","note":")";
        std::string s = head + std::string(at - head.size(), 'a') + "\xc3\xa9" + std::string(200, 'b') + "\"}";
        return text(s);
    };
    for (const std::size_t at : {1022u, 1023u}) {  // at 1023 the cut falls between the two bytes
        SCOPED_TRACE(at);
        EXPECT_TRUE(matches_bytes<JoseMatchAndExtract>(long_jwk(at)));
        ASSERT_EQ(scan_bytes(long_jwk(at)).size(), 1u);
        EXPECT_EQ(scan_bytes(long_jwk(at))[0].finding, key_finding(alg::HmacSha{256}));
    }
    // A byte that is not UTF-8 before the cut still makes the prefix no text.
    auto with_latin1 = long_jwk(1023);
    with_latin1[40] = 0xe9;
    EXPECT_FALSE(matches_bytes<JoseMatchAndExtract>(with_latin1));
    // other invalid UTF-8 in the prefix, and a file without a prefix
    EXPECT_FALSE(matches_bytes<JoseMatchAndExtract>(text("{\"kty\":\"oct\",\"x\":\"\xff\"}")));
    EXPECT_FALSE(matches_bytes<JoseMatchAndExtract>({}));
}

TEST(JoseExtractor, DeeplyNestedJsonIsScannedWithoutACrash) {
    for (const std::size_t depth : {129u, 100000u}) {
        const Bytes deep = text(R"({"kty":"oct","x":)" + std::string(depth, '[') + std::string(depth, ']') + "}");
        EXPECT_TRUE(scan_bytes(deep).empty()) << depth;
        const Bytes open_only = text("{\"a\":" + std::string(depth, '{'));
        EXPECT_TRUE(scan_bytes(open_only).empty()) << depth;
    }
    // a header nested as deep, inside a token
    const Bytes deep_header = text(b64url("{\"a\":" + std::string(5000, '[') + std::string(5000, ']') + "}") + ".e30.c2ln");
    EXPECT_FALSE(entry(deep_header).has_value());
}

// ---- hostile input ------------------------------------------------------------------------------

void run_readers(const Bytes& input) {
    const std::span<const std::uint8_t> view(input);
    (void)JoseMatchAndExtract::extract_from_bytes(view);
    (void)jose::read_jwk(view);
    if (auto compact = jose::read_compact(view)) {
        const auto& h = compact->header;
        for (const char* name : {"alg", "jwk", "crit", "aud", "x5c", "x5t", "nonce"}) {
            (void)h.text(name);
            (void)h.texts(name);
            (void)h.text_or_texts(name);
            (void)h.jwk(name);
            (void)h.base64url_bytes(name);
            (void)h.base64_list(name);
        }
    }
    const std::string_view t(reinterpret_cast<const char*>(input.data()), input.size());
    (void)jose::json_object_regex_matches(t);
    (void)jose::jwt_regex_matches(t);
}

TEST(JoseExtractor, TruncatedAndBitFlippedFixtures) {
    for (const auto& [name, bytes] : fixture_inputs("jose")) {
        SCOPED_TRACE(name);
        for_each_damaged(bytes, run_readers);
        // A token's header JSON, cut short and bit-flipped, inside an otherwise sound token.
        const auto dot = std::find(bytes.begin(), bytes.end(), '.');
        if (dot == bytes.end()) continue;
        const auto header = base64::decode(std::string_view(reinterpret_cast<const char*>(bytes.data()),
                                                            static_cast<std::size_t>(dot - bytes.begin())),
                                           base64::Alphabet::UrlSafe, base64::Padding::Forbidden);
        if (!header) continue;
        auto as_token = [](const Bytes& json) {
            run_readers(text(b64url(std::string(json.begin(), json.end())) + ".e30.c2ln"));
        };
        for_each_truncation(*header, as_token);
        for_each_bit_flip(*header, as_token);
    }
}

}  // namespace
}  // namespace scanner_core_common_impls::extractors
