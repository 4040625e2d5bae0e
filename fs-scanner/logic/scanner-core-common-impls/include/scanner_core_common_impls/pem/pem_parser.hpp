#pragma once
// PEM (RFC 7468 / RFC 1421) block parser over raw bytes, binary-safe.
//
// Rules:
//   - A block starts with a BEGIN line: "-----BEGIN ", the label, "-----", then only white space up to the
//     line end. Whatever comes before "-----BEGIN" on that line (a byte-order mark, other text) is outside
//     the block. Lines end at "\n"; a "\r" before it is ignored.
//   - Text outside blocks is ignored.
//   - Inside a block, lines holding ':' before the first data line are header lines (RFC 1421
//     "Proc-Type:", "DEK-Info:", OpenPGP "Version:"...), and so are the lines after them that begin with
//     white space (continuations); they are kept apart from the body in PemBlock::headers. Blank lines
//     are dropped.
//   - The block ends with an END line: optional white space, "-----END ", the same label, "-----". An END
//     line with another label, or a line holding "-----BEGIN" inside a block, is an error.
//   - The data lines, with ASCII white space removed, must be strict padded Base64, except that the unused
//     bits of a padded last group may be set (they are dropped, as OpenSSL does); otherwise it is an error.
//   - A block still open at the end of the text is ignored.
// One malformed block fails the whole parse.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "scanner_core_common_impls/pem/pem_block.hpp"

namespace scanner_core_common_impls::pem {

// Every block of `input`, in order; the error is a diagnostic text.
std::expected<std::vector<PemBlock>, std::string> parse_blocks(std::span<const std::uint8_t> input);

}  // namespace scanner_core_common_impls::pem
