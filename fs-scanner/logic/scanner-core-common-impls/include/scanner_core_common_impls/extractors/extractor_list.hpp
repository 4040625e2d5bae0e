#pragma once
// The file extractors in the order the scan asks them about every file. This is the one place that
// order is kept: SharedMatchAndExtract (which runs the match phase) first, then the cryptographic
// material extractors at their positions. The network-log extractor is not part of it; the scan
// appends it at the end when network scanning is on.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "scanner_core_traits/match_extract.hpp"

namespace scanner_core_common_impls::extractors {

using ExtractorList = std::vector<std::shared_ptr<const scanner_core_traits::MatchAndExtract>>;

// Every place of the file extractor list, in scan order. Code and tests name an extractor by its slot,
// never by its index in the list.
enum class ExtractorSlot : std::uint8_t {
    Shared,  // the match phase for every file
    Ssh,
    X509,
    Rsa,
    Ec,
    Encrypted,
    Ed25519,
    Jose,
    Aes,
    Csr,
    Crl,
    TrustedCert,
    Pkcs12,
    Pkcs7,
    DhParams,
    EcParams,
    Pgp,
};

// A new list of the file extractors, in scan order. The extractors hold no state; the list may be
// shared by reference for the whole scan.
ExtractorList make_file_extractor_list();

// The slot of each entry of make_file_extractor_list(), index for index.
std::span<const ExtractorSlot> file_extractor_slots();

}  // namespace scanner_core_common_impls::extractors
