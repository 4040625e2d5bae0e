#pragma once
// md5_hash: the 16-byte MD5 digest used as key fingerprint (OpenSSL EVP). Failures are MiscError
// "Failed to create Hasher: ...", "Failed to update Hasher: ...", "Failed to finish Hasher: ..."
// followed by OpenSSL's error queue.

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "scanner_core_traits/types/error.hpp"

namespace scanner_core_common_impls {

std::expected<std::vector<std::uint8_t>, scanner_core_traits::types::Error> md5_hash(
    std::span<const std::uint8_t> bytes);

}  // namespace scanner_core_common_impls
