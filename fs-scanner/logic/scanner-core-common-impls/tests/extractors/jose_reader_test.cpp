// The JOSE reader: what counts as a JWK, the strict JSON gate before the parser, the compact split,
// and the typed member accessors of a header.

#include "scanner_core_common_impls/jose/jose_reader.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace jose = scanner_core_common_impls::jose;
using jose::JoseError;
using extractors_test::b64url;

namespace {

// Views the string's bytes as unsigned octets without copying them, so the span is only valid
// while the string lives.
jose::ByteSpan span_of(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

// A compact JWS whose header is `header_json`.
std::string jws(std::string_view header_json) { return b64url(header_json) + "." + b64url("{}") + ".c2ln"; }

// Builds depth opening brackets followed by as many closing ones. For example, nested(2) is
// "[[]]". Placed as a member value of the outer object, nested(127) gives 1 + 127 = 128 levels,
// which is the most the reader accepts.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JoseReader, WhatCountsAsAJwk) {
    struct Case {
        std::string json;
        // want is an empty optional for a JWK without "alg", the expected "alg" text for a JWK
        // that has one, or the JoseError that explains the refusal.
        std::expected<std::optional<std::string>, JoseError> want;  // the "alg" kept, or why not a JWK
    };
    // A successful read that carries no algorithm, which is not the same as an error.
    const auto no_alg = std::optional<std::string>{};
    // Wraps a JoseError in std::unexpected so that it converts into the expected held in Case.
    const auto bad = [](JoseError e) { return std::unexpected(e); };
    const std::vector<Case> cases = {
        {R"({"kty":"oct","alg":"HS256","k":"AA"})", std::optional<std::string>("HS256")},
        {R"({"kty":"oct"})", no_alg},
        {" \r\n\t{\"kty\":\"RSA\"}\n", no_alg},  // JSON white space around the object
        {R"({"kty":"EC","private":{"x":[1,2]},"crv":"P-256"})", no_alg},  // unregistered members are free
        {R"({"kty":"oct","use":"sig","key_ops":["sign","verify"],"kid":"1","x5u":"u","x5c":["AA=="],"x5t":"x","x5t#S256":"y"})",
         no_alg},
        {R"({"kty":"oct","alg":"A","alg":"HS512"})", std::optional<std::string>("HS512")},  // the last key counts
        {R"({"kty":"oct","alg":[1,{"a":[2]}],"alg":"HS256"})", std::optional<std::string>("HS256")},
        {R"({"kty":"oct","alg":"HS\u0032\u0035\u0036"})", std::optional<std::string>("HS256")},
        {R"({"\u006bty":"oct","alg":"HS256"})", std::optional<std::string>("HS256")},  // a name with escapes
        {R"({"alg":"HS256"})", bad(JoseError::NotAJwk)},
        {R"({"alg":"HS256","x":{"kty":"oct"}})", bad(JoseError::NotAJwk)},  // only a member of the object counts
        {R"({"kty":1})", bad(JoseError::NotAJwk)},
        {R"({"kty":null})", bad(JoseError::NotAJwk)},
        {R"({"kty":"oct","use":1})", bad(JoseError::NotAJwk)},
        {R"({"kty":"oct","alg":256})", bad(JoseError::NotAJwk)},
        {R"({"kty":"oct","kid":{}})", bad(JoseError::NotAJwk)},
        {R"({"kty":"oct","x5u":[]})", bad(JoseError::NotAJwk)},
        {R"({"kty":"oct","x5t":5})", bad(JoseError::NotAJwk)},
        {R"({"kty":"oct","x5t#S256":null})", bad(JoseError::NotAJwk)},
        {R"({"kty":"oct","key_ops":"sign"})", bad(JoseError::NotAJwk)},
        {R"({"kty":"oct","key_ops":["sign",1]})", bad(JoseError::NotAJwk)},
        {R"({"kty":"oct","x5c":"AA=="})", bad(JoseError::NotAJwk)},
        {R"({"keys":[{"kty":"oct"}]})", bad(JoseError::NotAJwk)},  // a key set is not a key
        {R"([{"kty":"oct"}])", bad(JoseError::NotAnObject)},
        {R"("kty")", bad(JoseError::NotAnObject)},
        {"\xef\xbb\xbf{\"kty\":\"oct\"}", bad(JoseError::NotJson)},  // byte-order mark
        {R"({"kty":"oct"} x)", bad(JoseError::NotJson)},
        {R"({"kty":"oct"}{})", bad(JoseError::NotJson)},
        {R"({"kty":"oct",})", bad(JoseError::NotJson)},
        {"{\"kty\":\"oct\"} \x0b", bad(JoseError::NotJson)},  // vertical tab is not JSON white space
        {"{\"kty\":\"\xff\"}", bad(JoseError::NotJson)},      // ill-formed UTF-8
        {"{\"kty\":\"\xc3\"}", bad(JoseError::NotJson)},
        {R"({"kty":"\ud800"})", bad(JoseError::NotJson)},    // lone surrogate escape
        {R"({"kty":"oct","n":1e999})", bad(JoseError::NotJson)},
        {"{\"kty\":\"oct\"", bad(JoseError::NotJson)},
        {"", bad(JoseError::NotJson)},
        // nesting: the object and 127 arrays inside it are 128 levels; one more is refused
        {R"({"kty":"oct","x":)" + nested(127) + "}", no_alg},
        {R"({"kty":"oct","x":)" + nested(128) + "}", bad(JoseError::NotJson)},
        {R"({"kty":"oct","x":)" + nested(100000) + "}", bad(JoseError::NotJson)},
    };
    // Success or failure is checked with ASSERT before either branch, so the dereference of got
    // and the call to error() below always touch the alternative that is present.
    for (const Case& c : cases) {
        auto got = jose::read_jwk(span_of(c.json));
        // Only the first 120 characters are printed, so the 100000-level case does not flood the
        // failure output.
        const std::string trace = c.json.substr(0, 120);
        ASSERT_EQ(got.has_value(), c.want.has_value()) << trace;
        if (got) {
            // *c.want is the optional algorithm, which is compared with the algorithm field of the
            // key that was read.
            EXPECT_EQ(got->algorithm, *c.want) << trace;
        } else {
            EXPECT_EQ(got.error(), c.want.error()) << trace;
        }
    }
}

// Checks how the whole input is split on dots and how the first part is decoded as base64url JSON.
// Three parts mean a JWS and five mean a JWE, and any other count is PartCount.
TEST(JoseReader, CompactSplitAndHeaderDecoding) {
    const std::string header = b64url(R"({"alg":"HS256"})");
    struct Case {
        std::string input;
        std::expected<jose::HeaderKind, JoseError> want;
    };
    // Same helper as in the JWK test: it turns an error into the unexpected alternative of
    // Case::want.
    const auto bad = [](JoseError e) { return std::unexpected(e); };
    const std::vector<Case> cases = {
        {header + ".e30.c2ln", jose::HeaderKind::Jws},
        {header + "..", jose::HeaderKind::Jws},  // parts may be empty
        {header + "..aXY.Y3Q.dGFn", jose::HeaderKind::Jwe},
        {header, bad(JoseError::PartCount)},
        {header + ".e30", bad(JoseError::PartCount)},
        {header + ".a.b.c", bad(JoseError::PartCount)},
        {header + ".a.b.c.d.e", bad(JoseError::PartCount)},
        {"Bearer " + header + ".e30.c2ln", bad(JoseError::HeaderNotBase64)},  // the whole input is split
        {" " + header + ".e30.c2ln", bad(JoseError::HeaderNotBase64)},
        {b64url(R"({"a":1})") + "=.e30.c2ln", bad(JoseError::HeaderNotBase64)},  // no padding
        {"eyJ+.e30.c2ln", bad(JoseError::HeaderNotBase64)},                      // standard alphabet
        {b64url("[1]") + ".e30.c2ln", bad(JoseError::NotAnObject)},
        {b64url("{") + ".e30.c2ln", bad(JoseError::NotJson)},
        {b64url("\xef\xbb\xbf{}") + ".e30.c2ln", bad(JoseError::NotJson)},
        {b64url("{\"a\":" + nested(200) + "}") + ".e30.c2ln", bad(JoseError::NotJson)},
        {b64url("{}") + ".e30.c2ln", jose::HeaderKind::Jws},  // nothing about the header is required
    };
    // Success is asserted first for the same reason as in the JWK test, so that only the
    // alternative that is present is read.
    for (const Case& c : cases) {
        auto got = jose::read_compact(span_of(c.input));
        ASSERT_EQ(got.has_value(), c.want.has_value()) << c.input;
        if (got) {
            // kind() follows the part count in these cases: three parts give Jws and five give
            // Jwe.
            EXPECT_EQ(got->header.kind(), *c.want) << c.input;
        } else {
            EXPECT_EQ(got.error(), c.want.error()) << c.input;
        }
    }
}

// The last part is not trimmed or decoded, so the trailing newline stays in it.
TEST(JoseReader, TheLastPartIsAViewOfEverythingAfterTheLastDot) {
    const std::string token = jws(R"({"alg":"HS256"})") + "\n";
    auto got = jose::read_compact(span_of(token));
    ASSERT_TRUE(got.has_value());
    // One past the final byte of the token's buffer.
    const auto* input_end = reinterpret_cast<const std::uint8_t*>(token.data()) + token.size();
    // Equal end pointers show that last_part points into token itself, so token must outlive got.
    EXPECT_EQ(got->last_part.data() + got->last_part.size(), input_end);  // not a copy
    EXPECT_EQ(std::string(got->last_part.begin(), got->last_part.end()), "c2ln\n");

    // A "{}" header followed by two dots gives three parts, and the last of them is empty.
    const std::string empty_last = b64url("{}") + "..";
    auto empty = jose::read_compact(span_of(empty_last));
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->last_part.empty());
}

TEST(JoseReader, EachMemberIsReadOnItsOwn) {
    // jws base64url-encodes this JSON as the header and adds the payload "{}" and the signature
    // "c2ln".
    const std::string token = jws(R"({
        "text": "a", "number": 7, "null": null,
        "list": ["x", "y"], "empty_list": [], "mixed_list": ["x", 1],
        "jwk": {"kty": "oct", "alg": "HS256"}, "not_jwk": {"alg": "HS256"}, "jwk_text": "k",
        "b64u": "Zm9v", "b64u_padded": "Zg==", "b64u_standard": "+/8", "b64u_bits": "Zh", "b64u_empty": "",
        "x5c": ["Zm9v", "Zg=="], "x5c_url": ["-_8="], "x5c_unpadded": ["Zg"], "x5c_one_bad": ["Zm9v", "!"]
    })");
    auto got = jose::read_compact(span_of(token));
    ASSERT_TRUE(got.has_value());
    // h lives inside got, so every accessor call below depends on got staying alive.
    const jose::JoseHeader& h = got->header;
    using Texts = std::vector<std::string>;
    using Bytes = jose::Bytes;

    // text gives a value only for a JSON string. A number, null, an array or a missing member
    // gives nullopt rather than an error.
    EXPECT_EQ(h.text("text"), "a");
    EXPECT_EQ(h.text("number"), std::nullopt);
    EXPECT_EQ(h.text("null"), std::nullopt);
    EXPECT_EQ(h.text("list"), std::nullopt);
    EXPECT_EQ(h.text("missing"), std::nullopt);

    // texts needs an array whose every element is a string. An empty array gives an empty vector,
    // and a single non-string element refuses the whole list.
    EXPECT_EQ(h.texts("list"), (Texts{"x", "y"}));
    EXPECT_EQ(h.texts("empty_list"), Texts{});
    EXPECT_EQ(h.texts("mixed_list"), std::nullopt);
    EXPECT_EQ(h.texts("text"), std::nullopt);

    // text_or_texts accepts either shape and turns a lone string into a one-element vector.
    EXPECT_EQ(h.text_or_texts("text"), Texts{"a"});
    EXPECT_EQ(h.text_or_texts("list"), (Texts{"x", "y"}));
    EXPECT_EQ(h.text_or_texts("mixed_list"), std::nullopt);
    EXPECT_EQ(h.text_or_texts("number"), std::nullopt);

    // jwk applies the JWK rules to a member object. "not_jwk" has no "kty", and a string member is
    // not an object at all.
    ASSERT_TRUE(h.jwk("jwk").has_value());
    EXPECT_EQ(h.jwk("jwk")->algorithm, "HS256");
    EXPECT_FALSE(h.jwk("not_jwk").has_value());
    EXPECT_FALSE(h.jwk("jwk_text").has_value());
    EXPECT_FALSE(h.jwk("missing").has_value());

    // base64url_bytes takes only the unpadded URL alphabet, and "Zm9v" gives "foo". "Zg==" is
    // refused for its padding and "+/8" for its standard-alphabet characters. "Zh" is refused
    // because its final character leaves nonzero bits after the last whole byte.
    EXPECT_EQ(h.base64url_bytes("b64u"), (Bytes{'f', 'o', 'o'}));
    EXPECT_EQ(h.base64url_bytes("b64u_empty"), Bytes{});
    EXPECT_EQ(h.base64url_bytes("b64u_padded"), std::nullopt);
    EXPECT_EQ(h.base64url_bytes("b64u_standard"), std::nullopt);
    EXPECT_EQ(h.base64url_bytes("b64u_bits"), std::nullopt);
    EXPECT_EQ(h.base64url_bytes("number"), std::nullopt);

    // base64_list needs the standard alphabet with padding, so "Zg==" gives 'f'. "-_8=" uses URL
    // characters, "Zg" lacks padding, and one bad element refuses the whole list.
    EXPECT_EQ(h.base64_list("x5c"), (std::vector<Bytes>{{'f', 'o', 'o'}, {'f'}}));
    EXPECT_EQ(h.base64_list("x5c_url"), std::nullopt);
    EXPECT_EQ(h.base64_list("x5c_unpadded"), std::nullopt);
    EXPECT_EQ(h.base64_list("x5c_one_bad"), std::nullopt);
    EXPECT_EQ(h.base64_list("text"), std::nullopt);
}

}  // namespace
