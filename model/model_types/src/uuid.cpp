/*
 * Makes, reads and writes 16-byte identifiers. new_v4 fills the bytes from getrandom, falls back
 * to OpenSSL and then to std::random_device, and stamps the version and variant bits. parse
 * accepts 32 hex digits, with or without the four hyphens. to_string always writes the hyphenated
 * lowercase form, which is what dm_dump and dm_json emit.
 */
#include "model_types/uuid.hpp"

#include <openssl/rand.h>
#include <sys/random.h>

#include <cerrno>
#include <random>

#include "model_types/dump.hpp"
#include "model_types/json.hpp"
#include "model_types/text.hpp"

namespace model_types {

namespace {

bool fill_random(std::uint8_t* p, std::size_t n) {
    std::size_t done = 0;
    // getrandom may return fewer bytes than asked or be interrupted, so the loop resumes at the
    // offset already reached and retries on EINTR; any other error returns false.
    while (done < n) {
        const ssize_t r = getrandom(p + done, n - done, 0);
        if (r < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(r);
    }
    return true;
}

}  // namespace

Uuid Uuid::new_v4() {
    std::array<std::uint8_t, 16> b{};
    if (!fill_random(b.data(), b.size()) && RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) {
        std::random_device rd;
        for (auto& x : b) x = static_cast<std::uint8_t>(rd());
    }
    // The high nibble of byte 6 becomes 4 and the top two bits of byte 8 become 10, whichever
    // source filled the bytes.
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
    return Uuid(b);
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
    const bool hyphenated = text.size() == 36;
    if (!hyphenated && text.size() != 32) return std::nullopt;
    std::array<std::uint8_t, 16> b{};
    std::size_t pos = 0;
    for (std::size_t i = 0; i < 16; ++i) {
        // The hyphens sit at text offsets 8, 13, 18 and 23, which come just before byte indexes 4,
        // 6, 8 and 10 in to_string.
        if (hyphenated && (pos == 8 || pos == 13 || pos == 18 || pos == 23)) {
            if (text[pos] != '-') return std::nullopt;
            ++pos;
        }
        const int hi = model_types::hex_digit_value(text[pos]), lo = model_types::hex_digit_value(text[pos + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        b[i] = static_cast<std::uint8_t>((hi << 4) | lo);
        pos += 2;
    }
    return Uuid(b);
}

bool Uuid::is_nil() const {
    for (auto x : bytes_)
        if (x != 0) return false;
    return true;
}

std::string Uuid::to_string() const {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(hex[bytes_[i] >> 4]);
        out.push_back(hex[bytes_[i] & 0xF]);
    }
    return out;
}

void dm_dump(DumpWriter& w, const Uuid& u) { w.raw(u.to_string()); }

void dm_json(JsonWriter& w, const Uuid& u) { w.string(u.to_string()); }

}  // namespace model_types
