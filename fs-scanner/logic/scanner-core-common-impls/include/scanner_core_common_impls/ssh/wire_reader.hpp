#pragma once
// WireReader: a cursor over the SSH binary encoding (RFC 4251 section 5): byte, uint32, string, mpint.
//
// Every length is checked against the bytes that remain before anything is taken, nothing is copied and
// nothing is allocated. The first failure sticks: later reads give empty values and error() keeps the
// first reason, so a reader of a fixed layout reads all its fields and asks once at the end.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "scanner_core_common_impls/ssh/read_error.hpp"

namespace scanner_core_common_impls::ssh {

using ByteSpan = std::span<const std::uint8_t>;

inline std::string_view as_text(ByteSpan bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

inline bool same_bytes(ByteSpan a, ByteSpan b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

class WireReader {
public:
    explicit WireReader(ByteSpan input) : input_(input) {}

    std::uint8_t u8();
    std::uint32_t u32();
    // Exactly `n` bytes.
    ByteSpan take(std::size_t n);
    // A string: a uint32 length, then that many bytes.
    ByteSpan string();
    // An mpint's bytes (a string), which must be non-negative and in its shortest form: no leading zero
    // byte unless the next byte has its top bit set.
    ByteSpan mpint();

    // Records TrailingBytes unless every byte has been read.
    void expect_end();
    // Records `error` unless a failure is recorded already.
    void fail(ReadError error);

    bool ok() const { return !error_; }
    std::optional<ReadError> error() const { return error_; }
    bool at_end() const { return pos_ == input_.size(); }
    std::size_t offset() const { return pos_; }
    ByteSpan rest() const { return input_.subspan(pos_); }

private:
    ByteSpan input_;
    std::size_t pos_ = 0;
    std::optional<ReadError> error_;
};

}  // namespace scanner_core_common_impls::ssh
