#pragma once
// The JOSE reader: a JSON Web Key (RFC 7517) from a file's bytes, and the JOSE header of a compact JWS
// or JWE (RFC 7515, RFC 7516) with typed access to its members.
//
// JSON text is read strictly (RFC 8259) before it is parsed: a byte-order mark, anything but JSON white
// space around the value, and nesting deeper than kMaxJsonDepth are refused, as are ill-formed UTF-8
// and lone surrogate escapes inside strings. Of duplicate keys the last one counts.
//
// A JWK is a JSON object with a string member "kty" whose registered members that are present have
// the types RFC 7517 gives them: "use", "alg", "kid", "x5u", "x5t" and "x5t#S256" strings, "key_ops"
// and "x5c" arrays of strings. Of a JWK only "alg" is kept.
//
// A compact serialization is the whole input split at every "." into 3 parts (JWS) or 5 parts (JWE).
// Its first part must be base64url without padding (strict: no "=", no white space, zero unused bits)
// of a JSON object; nothing else about the header is checked. Each member is read on its own by the
// accessor of its type: a member that is missing, has another JSON type or does not decode gives
// nullopt, and leaves every other member as it is.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace scanner_core_common_impls::jose {

using Bytes = std::vector<std::uint8_t>;
using ByteSpan = std::span<const std::uint8_t>;

inline constexpr std::size_t kMaxJsonDepth = 128;

// Why a reader refused its input.
enum class JoseError : std::uint8_t {
    NotJson,         // not one JSON value (also: a byte-order mark, nesting deeper than kMaxJsonDepth)
    NotAnObject,     // JSON, but not an object
    NotAJwk,         // an object without a string "kty", or with a registered member of the wrong type
    PartCount,       // not 3 or 5 "."-separated parts
    HeaderNotBase64, // the first part is not base64url without padding
};

struct Jwk {
    std::optional<std::string> algorithm;  // "alg"
};

// `bytes` as one JSON object holding a JWK.
std::expected<Jwk, JoseError> read_jwk(ByteSpan bytes);

enum class HeaderKind : std::uint8_t { Jws, Jwe };

// The decoded JOSE header of a compact serialization.
class JoseHeader {
public:
    struct Object;  // the parsed JSON object
    JoseHeader(HeaderKind kind, std::unique_ptr<const Object> object);
    JoseHeader(JoseHeader&&) noexcept;
    JoseHeader& operator=(JoseHeader&&) noexcept;
    ~JoseHeader();

    HeaderKind kind() const { return kind_; }

    // A string member.
    std::optional<std::string> text(std::string_view member) const;
    // An array of strings ("crit").
    std::optional<std::vector<std::string>> texts(std::string_view member) const;
    // A string, or an array of strings ("aud"): the string alone, or the array's strings in order.
    std::optional<std::vector<std::string>> text_or_texts(std::string_view member) const;
    // An object read as a JWK ("jwk").
    std::optional<Jwk> jwk(std::string_view member) const;
    // A string of base64url without padding, decoded ("nonce", "x5t", "x5t#S256", "apu", "apv").
    std::optional<Bytes> base64url_bytes(std::string_view member) const;
    // An array of strings of standard padded base64, each decoded ("x5c"); nullopt when any entry fails.
    std::optional<std::vector<Bytes>> base64_list(std::string_view member) const;

private:
    HeaderKind kind_;
    std::unique_ptr<const Object> object_;
};

struct CompactSerialization {
    JoseHeader header;
    // Everything after the input's last ".", as it stands in the input (a view into it).
    ByteSpan last_part;
};

// The header of `input` read as a compact JWS or JWE, and a view of its last part.
std::expected<CompactSerialization, JoseError> read_compact(ByteSpan input);

}  // namespace scanner_core_common_impls::jose
