#pragma once
// Builders for hand-made SSH inputs: the binary encoding (uint32, string), Base64 and PEM armour, the
// fixtures' own fingerprints (fingerprints.txt, written by ssh-keygen and puttygen), and the pieces of an
// openssh-key-v1 file so a test can change one of them.

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "scanner_core_common_impls/pem/pem_parser.hpp"
#include "scanner_core_common_impls/ssh/wire_reader.hpp"
#include "test_support.hpp"

namespace extractors_test {

inline Bytes u32(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
            static_cast<std::uint8_t>(v)};
}
inline Bytes sstr(const Bytes& b) { return cat({u32(static_cast<std::uint32_t>(b.size())), b}); }
inline Bytes sstr(const std::string& s) { return sstr(text(s)); }
inline Bytes sstr(const char* s) { return sstr(std::string(s)); }

inline std::string base64_of(const Bytes& b) {
    std::string out(4 * ((b.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), b.data(), static_cast<int>(b.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

inline std::string as_string(const Bytes& b) { return std::string(b.begin(), b.end()); }

// `text` with every line feed made a carriage return and a line feed.
inline std::string crlf(const std::string& text) {
    std::string out;
    for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
}

// `body` in a PEM block of `label`, 70 characters a line as OpenSSH writes.
inline Bytes pem_of(const std::string& label, const Bytes& body) {
    const std::string b64 = base64_of(body);
    std::string out = "-----BEGIN " + label + "-----\n";
    for (std::size_t i = 0; i < b64.size(); i += 70) out += b64.substr(i, 70) + "\n";
    return text(out + "-----END " + label + "-----\n");
}

// The decoded body of the first PEM block of a fixture.
inline Bytes ssh_pem_body(const std::string& name) {
    auto blocks = scanner_core_common_impls::pem::parse_blocks(fixture(name));
    if (!blocks || blocks->empty()) throw std::runtime_error("no PEM block in " + name);
    return (*blocks)[0].contents;
}

// The binary encoding in a one-line public key fixture (its second word).
inline Bytes ssh_line_blob(const std::string& name) {
    std::istringstream in(as_string(fixture(name)));
    std::string alg, b64;
    in >> alg >> b64;
    Bytes out(b64.size());
    const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(b64.data()), static_cast<int>(b64.size()));
    if (n < 0) throw std::runtime_error("bad base64 in " + name);
    std::size_t pad = 0;
    while (pad < b64.size() && b64[b64.size() - 1 - pad] == '=') ++pad;
    out.resize(static_cast<std::size_t>(n) - pad);
    return out;
}

// The tools' "SHA256:<base64>" fingerprint of each fixture key, by fixture name.
inline const std::map<std::string, std::string>& tool_fingerprints() {
    static const std::map<std::string, std::string> table = [] {
        std::map<std::string, std::string> t;
        std::istringstream in(as_string(fixture("ssh/fingerprints.txt")));
        std::string name, fp;
        while (in >> name >> fp) t[name] = fp;
        return t;
    }();
    return table;
}

// A 32-byte digest in the tools' form: "SHA256:" and unpadded Base64.
template <class Digest>
std::string sha256_text(const Digest& digest) {
    std::string b64 = base64_of(Bytes(digest.begin(), digest.end()));
    while (!b64.empty() && b64.back() == '=') b64.pop_back();
    return "SHA256:" + b64;
}

// The pieces of an openssh-key-v1 file, in order; `bytes()` joins them.
struct OpenSshKeyParts {
    Bytes magic = text(std::string("openssh-key-v1\0", 15));
    Bytes cipher = sstr("none");
    Bytes kdf = sstr("none");
    Bytes kdf_options = sstr("");
    Bytes keys = u32(1);
    Bytes public_key;
    Bytes section;  // with its length
    Bytes after;    // tag, trailing bytes

    Bytes bytes() const { return cat({magic, cipher, kdf, kdf_options, keys, public_key, section, after}); }
};

// A plain private section around `key_pair` and `comment`, padded 1, 2, 3, ... to 8 bytes.
inline Bytes plain_section(const Bytes& key_pair, const std::string& comment, std::uint32_t check1 = 7,
                           std::uint32_t check2 = 7) {
    Bytes s = cat({u32(check1), u32(check2), key_pair, sstr(comment)});
    for (std::uint8_t pad = 1; s.size() % 8 != 0; ++pad) s.push_back(pad);
    return sstr(s);
}

inline const Bytes kEd25519Public(32, 0x11);
inline const Bytes kEd25519Secret(64, 0x22);

// A plain Ed25519 key as OpenSSH writes it, with comment "c".
inline OpenSshKeyParts plain_ed25519_parts() {
    OpenSshKeyParts p;
    p.public_key = sstr(cat({sstr("ssh-ed25519"), sstr(kEd25519Public)}));
    p.section = plain_section(cat({sstr("ssh-ed25519"), sstr(kEd25519Public), sstr(kEd25519Secret)}), "c");
    return p;
}

}  // namespace extractors_test
