/*
 * Turns what the host reports into the text of its description. Trailing white space is cut from a
 * string by decoding its UTF-8 from the end. A getifaddrs list becomes the text of each IPv4 and
 * IPv6 address that is not loopback, in list order. Entries with no address, or of any other
 * family, are skipped.
 */
#include "scanner_main/host_description.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <array>
#include <cstring>

#include "model_types/ip_addr.hpp"

namespace scanner_main::host_description {
namespace {

// The code points taken as white space: tab through carriage return, space, the others listed, and
// every code point from 0x2000 to 0x200A.
bool is_white_space(char32_t c) {
    switch (c) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
        case 0x85: case 0xA0: case 0x1680:
        case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

}  // namespace

// Steps back over continuation bytes (10xxxxxx) to the lead byte of the last character, decodes
// it, and stops at the first character that is not white space. Example: for "id\xC2\xA0" the lead
// is 0xC2 with len 2, so c = (0x02 << 6) | 0x20 = 0xA0. That is white space, so end moves to 2 and
// "id" is returned.
std::string trim_trailing_white_space(std::string_view s) {
    std::size_t end = s.size();
    while (end > 0) {
        std::size_t start = end - 1;
        while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        auto lead = static_cast<unsigned char>(s[start]);
        char32_t c;
        std::size_t len = end - start;
        if (lead < 0x80) {
            c = lead;
        } else if ((lead & 0xE0) == 0xC0 && len == 2) {
            c = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0 && len == 3) {
            c = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0 && len == 4) {
            c = lead & 0x07;
        } else {
            break;  // not a well-formed last character: nothing more to trim
        }
        for (std::size_t k = start + 1; k < end; ++k) c = (c << 6) | (static_cast<unsigned char>(s[k]) & 0x3F);
        if (!is_white_space(c)) break;
        end = start;
    }
    return std::string(s.substr(0, end));
}

// Any IPv4 address whose first byte is 127 counts as loopback, but for IPv6 only ::1 does. Each
// branch copies a whole sockaddr_in or sockaddr_in6 out of `address`, so `address` must begin one
// that large.
bool is_loopback_address(const sockaddr& address) {
    if (address.sa_family == AF_INET) {
        sockaddr_in in{};
        std::memcpy(&in, &address, sizeof in);
        auto* b = reinterpret_cast<const std::uint8_t*>(&in.sin_addr);
        return b[0] == 127;
    }
    if (address.sa_family == AF_INET6) {
        sockaddr_in6 in6{};
        std::memcpy(&in6, &address, sizeof in6);
        static constexpr std::uint8_t kLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        return std::memcmp(&in6.sin6_addr, kLoopback, 16) == 0;
    }
    return false;
}

// The text comes from model_types::IpAddr built from the raw address bytes. For a family other
// than AF_INET or AF_INET6 the result is nullopt.
std::optional<std::string> address_text(const sockaddr& address) {
    if (address.sa_family == AF_INET) {
        sockaddr_in in{};
        std::memcpy(&in, &address, sizeof in);
        std::array<std::uint8_t, 4> bytes{};
        std::memcpy(bytes.data(), &in.sin_addr, 4);
        return model_types::IpAddr::v4_from_bytes(bytes).to_string();
    }
    if (address.sa_family == AF_INET6) {
        sockaddr_in6 in6{};
        std::memcpy(&in6, &address, sizeof in6);
        std::array<std::uint8_t, 16> bytes{};
        std::memcpy(bytes.data(), &in6.sin6_addr, 16);
        return model_types::IpAddr::v6_from_bytes(bytes).to_string();
    }
    return std::nullopt;
}

// Yields one string per list entry, so an interface with several addresses gives each one, and an
// address found on two interfaces appears twice.
std::vector<std::string> non_loopback_ips(const ifaddrs* list) {
    std::vector<std::string> ips;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || is_loopback_address(*entry->ifa_addr)) continue;
        if (auto text = address_text(*entry->ifa_addr)) ips.push_back(std::move(*text));
    }
    return ips;
}

}  // namespace scanner_main::host_description
