/*
 * Reads SSH wire values (big-endian u32s, length-prefixed strings and mpints) from a byte span
 * with a sticky error. The first failure is kept, and every later read returns empty or zero
 * without moving, so callers can read a whole structure and check once.
 */
#include "scanner_core_common_impls/ssh/wire_reader.hpp"

namespace scanner_core_common_impls::ssh {

void WireReader::fail(ReadError error) {
    if (!error_) error_ = error;
}

ByteSpan WireReader::take(std::size_t n) {
    if (error_) return {};
    // Compares n against the bytes remaining instead of testing pos_ + n, so a huge n cannot
    // overflow.
    if (n > input_.size() - pos_) {
        fail(ReadError::Truncated);
        return {};
    }
    const ByteSpan out = input_.subspan(pos_, n);
    pos_ += n;
    return out;
}

std::uint8_t WireReader::u8() {
    const ByteSpan b = take(1);
    return b.empty() ? 0 : b[0];
}

std::uint32_t WireReader::u32() {
    const ByteSpan b = take(4);
    if (b.empty()) return 0;
    return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
}

ByteSpan WireReader::string() {
    const std::uint32_t length = u32();
    return take(length);
}

ByteSpan WireReader::mpint() {
    const ByteSpan value = string();
    // Rejects a negative value (high bit set) and a needless leading zero: 00 80 passes, while 00
    // 7F and a lone 00 fail. Zero is the empty string.
    if (!value.empty() && ((value[0] & 0x80) != 0 || (value[0] == 0 && (value.size() == 1 || (value[1] & 0x80) == 0))))
        fail(ReadError::BadMpint);
    return value;
}

void WireReader::expect_end() {
    if (!at_end()) fail(ReadError::TrailingBytes);
}

}  // namespace scanner_core_common_impls::ssh
