#pragma once
// One PEM block as the framework keeps it: its label and its decoded contents (header lines are not kept).

#include <cstdint>
#include <string>
#include <vector>

namespace scanner_core_common_impls {

struct PemBlock {
    std::string label;                    // text between "-----BEGIN " and the closing five dashes
    std::vector<std::uint8_t> contents;   // Base64-decoded body

    bool operator==(const PemBlock&) const = default;
};

}  // namespace scanner_core_common_impls
