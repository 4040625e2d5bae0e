// The JOSE match searches: chosen cases, and agreement with RE2 running the patterns themselves on many
// random texts made of the characters that matter.

#include "scanner_core_common_impls/jose/jose_patterns.hpp"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <random>
#include <string>
#include <vector>

namespace jose = scanner_core_common_impls::jose;

namespace {

TEST(JosePatterns, JsonObject) {
    struct Case {
        const char* text;
        bool found;
    };
    const std::vector<Case> cases = {
        {R"({"kty":"oct"})", true},
        {"{\n  \"keys\": [\n", true},  // line breaks are ordinary characters
        {"x{a:b", true},
        {"{a:}", false},             // nothing but "}" after the colon
        {"{a::b", false},            // a second colon
        {"{:b", false},              // nothing before the colon
        {"{{a:b", true},             // the inner brace starts a match
        {"{a{:b", false},
        {"{a:", false},
        {"{a: :b", true},            // one character after the colon is enough
        {"{\xc3\xa9:\xc3\xa9", true},  // multi-byte characters are ordinary characters
        {"no braces: here", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(jose::json_object_regex_matches(c.text), c.found) << c.text;
}

TEST(JosePatterns, CompactToken) {
    struct Case {
        const char* text;
        bool found;
    };
    const std::vector<Case> cases = {
        {"eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2ln", true},
        {"eyJhbGciOiJkaXIifQ..aXY.Y3Q.dGFn", true},  // a JWE with an empty second part
        {"eyJhbGciOiJub25lIn0.eyJzdWIiOiIxIn0.", false},  // unsecured: nothing after the second "."
        {"eyJhbGciOiJub25lIn0.eyJzdWIiOiIxIn0.x", false},  // one character is not enough
        {"eyA.eyB.xy", true},
        {"ewA.ewB.xy", true},
        {"ey.eyB.xy", false},       // "ey" needs one more character before the "."
        {"eyA..xy", true},          // the second part may be empty
        {"eyA.abc.xy", false},      // a present second part must start like a header
        {"eyA.eyB..xy", true},      // "eyB..xy" is a token of its own
        {"eyA.eyB.x", false},
        {"Bearer abceyJx.eyJy.sig", true},  // the start may sit inside a longer run
        {"eyJx. eyJy.sig", false},
        {"EYJx.eyJy.sig", false},
        {"eyJx.eyJy.s\xc3\xa9", false},
        {"", false},
        // A JWE with an encrypted key: a header of at least 16 characters, the second part any base64url
        // text, then a vector and its ".".
        {"eyJhbGciOiJBMTI4S1cifQ.a2V5a2V5.aXY.Y3Q.dGFn", true},
        {"eyJhbGciOiJBMTI4.kk.iv..tg", true},     // 16 characters; the ciphertext may be empty
        {"eyJhbGciOiJBMTI.kk.iv..tg", false},     // 15
        {"xeyJhbGciOiJBMTI.kk.iv..tg", false},    // the header counts from its "ey"
        {"eyJhbGciOiJBMTI4.kk.iv.", true},        // the rest may lie beyond the text searched
        {"eyJhbGciOiJBMTI4.k-_k.iv.c t", true},
        {"eyJhbGciOiJBMTI4.k.iv.ct.tg", false},   // the key and the vector need two characters each
        {"eyJhbGciOiJBMTI4.kk.i.ct.tg", false},
        {"eyJhbGciOiJBMTI4.kk.iv", false},        // three parts: a JWS, whose second part must start like a header
        {"eyJhbGciOiJBMTI4.kk.iv .ct.tg", false}, // a part ends at anything but base64url and "."
        {"eyJhbGciOiJBMTI4.kk.i\xc3\xa9.ct.tg", false},
        {"x eyJhbGciOiJBMTI4.kk.iv.ct.tg", true},
        // Dotted names: their first part is too short for a JWE's header.
        {"news.example.com. IN A 192.0.2.1", false},
        {"gateway.mtls.googleapis.com.", false},
        {"www.eyewear.example.org.", false},
        {"eyA.kk.iv..tg", false},
    };
    for (const Case& c : cases) EXPECT_EQ(jose::jwt_regex_matches(c.text), c.found) << c.text;
}

// The patterns as RE2 spells them; [^...] matches line breaks in RE2 too.
TEST(JosePatterns, AgreeWithTheRegularExpressions) {
    const RE2 json_object(R"(\{[^:{]+:[^:}]+)");
    const RE2 jwt(R"(e[yw](?:[A-Za-z0-9_-]+\.(?:e[yw][A-Za-z0-9_-]+)?\.[A-Za-z0-9_-]{2,}(?:(?:\.[A-Za-z0-9_-]{2,}){2})?)"
                  R"(|[A-Za-z0-9_-]{14,}\.[A-Za-z0-9_-]{2,}\.[A-Za-z0-9_-]{2,}\.(?:[A-Za-z0-9_-]*\.[A-Za-z0-9_-]{2,})?))");
    ASSERT_TRUE(json_object.ok() && jwt.ok());
    // "ey", "ew" and "." come often enough for tokens to form.
    const std::vector<std::string> alphabet = {"{", "}", ":", ".", ".", "ey", "ew", "e", "y", "w",
                                               "a", "-", "_", " ", "\n", "\xc3\xa9"};
    std::mt19937 rng(20240611);
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::uniform_int_distribution<int> length(0, 24);
    int json_hits = 0;
    int jwt_hits = 0;
    for (int n = 0; n < 200000; ++n) {
        std::string text;
        for (int k = length(rng); k > 0; --k) text += alphabet[pick(rng)];
        const bool want_json = RE2::PartialMatch(text, json_object);
        const bool want_jwt = RE2::PartialMatch(text, jwt);
        ASSERT_EQ(jose::json_object_regex_matches(text), want_json) << testing::PrintToString(text);
        ASSERT_EQ(jose::jwt_regex_matches(text), want_jwt) << testing::PrintToString(text);
        json_hits += want_json;
        jwt_hits += want_jwt;
    }
    // The random texts reach both answers of both patterns.
    EXPECT_GT(json_hits, 1000);
    EXPECT_GT(jwt_hits, 100);

    // Dotted texts of up to seven short parts after a first part of up to 32 characters, for the tokens
    // with an encrypted key that the texts above seldom form, and for the dotted texts whose first part is
    // too short to be a JWE's header.
    const RE2 key_wrapped(R"(e[yw][A-Za-z0-9_-]{14,}\.[A-Za-z0-9_-]{2,}\.[A-Za-z0-9_-]{2,}\.)");
    const RE2 short_key_wrapped(R"(e[yw][A-Za-z0-9_-]+\.[A-Za-z0-9_-]{2,}\.[A-Za-z0-9_-]{2,}\.)");
    const RE2 three_part(R"(e[yw][A-Za-z0-9_-]+\.(?:e[yw][A-Za-z0-9_-]+)?\.[A-Za-z0-9_-]{2,})");
    ASSERT_TRUE(key_wrapped.ok() && short_key_wrapped.ok() && three_part.ok());
    const std::vector<std::string> part_alphabet = {"ey", "ew", "e", "a", "-", "_", " ", "\xc3\xa9"};
    const std::vector<std::string> first_alphabet = {"ey", "ew", "e", "a", "b", "-", "_", "a", "b", " "};
    std::uniform_int_distribution<std::size_t> pick_part(0, part_alphabet.size() - 1);
    std::uniform_int_distribution<std::size_t> pick_first(0, first_alphabet.size() - 1);
    std::uniform_int_distribution<int> parts(1, 7);
    std::uniform_int_distribution<int> part_length(0, 3);
    std::uniform_int_distribution<int> first_length(0, 16);
    int key_wrapped_only_hits = 0;
    int short_header_misses = 0;
    int misses = 0;
    for (int n = 0; n < 100000; ++n) {
        std::string text;
        for (int k = first_length(rng); k > 0; --k) text += first_alphabet[pick_first(rng)];
        for (int p = parts(rng); p > 0; --p) {
            text += ".";
            for (int k = part_length(rng); k > 0; --k) text += part_alphabet[pick_part(rng)];
        }
        const bool want_jwt = RE2::PartialMatch(text, jwt);
        ASSERT_EQ(jose::jwt_regex_matches(text), want_jwt) << testing::PrintToString(text);
        const bool other_alternative = RE2::PartialMatch(text, three_part);
        key_wrapped_only_hits += RE2::PartialMatch(text, key_wrapped) && !other_alternative;
        short_header_misses += RE2::PartialMatch(text, short_key_wrapped) && !want_jwt;
        misses += !want_jwt;
    }
    EXPECT_GT(key_wrapped_only_hits, 100);
    EXPECT_GT(short_header_misses, 100);
    EXPECT_GT(misses, 1000);
}

}  // namespace
