#pragma once
// One PEM block as the framework keeps it: its label, its decoded contents and its header lines.

#include <cstdint>
#include <string>
#include <vector>

namespace scanner_core_common_impls {

struct PemBlock {
    std::string label;                    // text between "-----BEGIN " and the closing five dashes
    std::vector<std::uint8_t> contents;   // Base64-decoded body
    // The RFC 1421 header lines between the BEGIN line and the body ("Proc-Type: 4,ENCRYPTED",
    // "DEK-Info: ..."), as they stand, continuation lines included, each ended by "\n" with any "\r"
    // and trailing white space removed; empty for a block without them (nearly all). Only the
    // encrypted-key extractor reads them (pem::header_value).
    std::string headers{};

    bool operator==(const PemBlock&) const = default;
};

}  // namespace scanner_core_common_impls
