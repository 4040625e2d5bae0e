/*
 * IpAddr keeps 4 or 16 address bytes in one 16-byte array with a v6 flag. Parsing goes through
 * inet_pton, and to_string gives dotted-quad text for IPv4 and compressed lowercase hex for IPv6,
 * which also backs the dump and JSON output.
 */
#include "model_types/ip_addr.hpp"

#include <arpa/inet.h>

#include <cstring>

#include "model_types/dump.hpp"
#include "model_types/json.hpp"

namespace model_types {

IpAddr IpAddr::v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    return v4_from_bytes({a, b, c, d});
}

IpAddr IpAddr::v4_from_bytes(const std::array<std::uint8_t, 4>& bytes) {
    IpAddr ip;
    ip.v6_ = false;
    std::memcpy(ip.bytes_.data(), bytes.data(), 4);
    return ip;
}

IpAddr IpAddr::v6_from_bytes(const std::array<std::uint8_t, 16>& bytes) {
    IpAddr ip;
    ip.v6_ = true;
    ip.bytes_ = bytes;
    return ip;
}

std::optional<IpAddr> IpAddr::parse(std::string_view text) {
    // inet_pton needs a NUL-terminated buffer of 64 bytes, so 63 is the longest text accepted; an
    // embedded NUL is refused rather than letting inet_pton stop at it.
    if (text.empty() || text.size() > 63) return std::nullopt;
    char buf[64];
    std::memcpy(buf, text.data(), text.size());
    buf[text.size()] = '\0';
    if (std::memchr(buf, '\0', text.size()) != nullptr) return std::nullopt;
    std::array<std::uint8_t, 16> bytes{};
    // IPv4 is tried first, so a dotted quad never becomes a 16-byte address.
    if (inet_pton(AF_INET, buf, bytes.data()) == 1) return v4_from_bytes({bytes[0], bytes[1], bytes[2], bytes[3]});
    if (inet_pton(AF_INET6, buf, bytes.data()) == 1) return v6_from_bytes(bytes);
    return std::nullopt;
}

namespace {
void append_v4(std::string& out, const std::uint8_t* b) {
    for (int i = 0; i < 4; ++i) {
        if (i) out.push_back('.');
        out.append(std::to_string(b[i]));
    }
}
}  // namespace

std::string IpAddr::to_string() const {
    std::string out;
    if (!v6_) {
        append_v4(out, bytes_.data());
        return out;
    }
    std::uint16_t g[8];
    // Bytes pair big-endian into eight 16-bit groups.
    for (int i = 0; i < 8; ++i) g[i] = static_cast<std::uint16_t>((bytes_[2 * i] << 8) | bytes_[2 * i + 1]);
    // IPv4-mapped: ::ffff:a.b.c.d
    if (g[0] == 0 && g[1] == 0 && g[2] == 0 && g[3] == 0 && g[4] == 0 && g[5] == 0xFFFF) {
        out.append("::ffff:");
        append_v4(out, bytes_.data() + 12);
        return out;
    }
    // The first longest run of at least two zero groups becomes "::".
    int best_start = -1, best_len = 0;
    for (int i = 0; i < 8;) {
        if (g[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && g[j] == 0) ++j;
        if (j - i > best_len) {
            best_start = i;
            best_len = j - i;
        }
        i = j;
    }
    // A lone zero stays written as 0: for groups 1,0,2,0,0,3,0,0 the run at index 3 beats the
    // equal later one, giving 1:0:2::3:0:0.
    if (best_len < 2) {
        best_start = -1;
        best_len = 0;
    }
    static constexpr char hex[] = "0123456789abcdef";
    // Digits are gathered low first and emitted reversed, so no leading zeros; 0 still prints one
    // digit because the loop runs at least once.
    auto put_group = [&](std::uint16_t v) {
        char buf[4];
        int n = 0;
        do {
            buf[n++] = hex[v & 0xF];
            v = static_cast<std::uint16_t>(v >> 4);
        } while (v != 0);
        while (n > 0) out.push_back(buf[--n]);
    };
    for (int i = 0; i < 8; ++i) {
        if (i == best_start) {
            out.append("::");
            i += best_len - 1;
            continue;
        }
        // No colon before the first group or right after "::".
        if (i != 0 && i != best_start + best_len) out.push_back(':');
        put_group(g[i]);
    }
    return out;
}

void dm_dump(DumpWriter& w, const IpAddr& ip) { w.raw(ip.to_string()); }

void dm_json(JsonWriter& w, const IpAddr& ip) { w.string(ip.to_string()); }

}  // namespace model_types
