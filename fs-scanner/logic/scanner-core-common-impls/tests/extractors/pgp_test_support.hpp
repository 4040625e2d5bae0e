#pragma once
// Hand-made OpenPGP packets and armour for the OpenPGP reader and extractor tests.

#include <openssl/evp.h>

#include <cstdint>
#include <string>
#include <vector>

#include "scanner_core_common_impls/pgp/armor_reader.hpp"
#include "scanner_core_common_impls/pgp/packet_reader.hpp"
#include "test_support.hpp"

namespace extractors_test {

namespace pgp = scanner_core_common_impls::pgp;

// A new-format packet.
inline Bytes packet(std::uint8_t tag, const Bytes& body) {
    return cat({pgp::new_format_header(tag, static_cast<std::uint32_t>(body.size())), body});
}
// A packet whose body is just a version octet (a key or a signature for the grammar).
inline Bytes versioned(std::uint8_t tag, std::uint8_t version = 4) { return packet(tag, {version}); }

// The CRC-24 of an armour's checksum line (RFC 4880 section 6.1: initial value 0xB704CE, generator 0x1864CFB).
inline std::uint32_t crc24(const Bytes& data) {
    std::uint32_t crc = 0xB704CE;
    for (std::uint8_t b : data) {
        crc ^= static_cast<std::uint32_t>(b) << 16;
        for (int i = 0; i < 8; ++i) {
            crc <<= 1;
            if ((crc & 0x1000000) != 0) crc ^= 0x1864CFB;
        }
    }
    return crc & 0xFFFFFF;
}

inline std::string base64(const Bytes& data) {
    std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data.data(), static_cast<int>(data.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// `data` armoured under "-----BEGIN <label>-----", in lines of 64 characters, with its checksum line
// unless `checksum` is false.
inline std::string armor(const std::string& label, const Bytes& data, bool checksum = true) {
    const std::string b64 = base64(data);
    std::string out = "-----BEGIN " + label + "-----\n\n";
    for (std::size_t i = 0; i < b64.size(); i += 64) out += b64.substr(i, 64) + "\n";
    if (checksum) {
        const std::uint32_t crc = crc24(data);
        out += "=" + base64({static_cast<std::uint8_t>(crc >> 16), static_cast<std::uint8_t>(crc >> 8),
                             static_cast<std::uint8_t>(crc)}) + "\n";
    }
    return out + "-----END " + label + "-----\n";
}

// An armoured fixture without its "=" checksum line.
inline Bytes without_checksum_line(const Bytes& armored) {
    Bytes out;
    std::size_t start = 0;
    while (start < armored.size()) {
        std::size_t end = start;
        while (end < armored.size() && armored[end] != '\n') ++end;
        if (end < armored.size()) ++end;
        if (armored[start] != '=') out.insert(out.end(), armored.begin() + static_cast<std::ptrdiff_t>(start),
                                              armored.begin() + static_cast<std::ptrdiff_t>(end));
        start = end;
    }
    return out;
}

// GnuPG's armour with `line` in place of its "=" checksum line.
inline Bytes with_checksum_line(const Bytes& armored, const std::string& line) {
    const std::string text(armored.begin(), armored.end());
    const std::size_t at = text.find("\n=") + 2;
    const std::string changed = text.substr(0, at) + line + text.substr(text.find('\n', at));
    return Bytes(changed.begin(), changed.end());
}

}  // namespace extractors_test
