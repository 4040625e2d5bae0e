#pragma once
// A finding: one OnPremCryptographicMetadata of the data model, a file finding (CryptographicMetadata) or a
// network finding (CryptographicNetworkMetadata), owned by whoever holds it.
#include "fs_scan_models/on_prem_metadata.hpp"

namespace scanner_core_traits {
using Finding = fs_scan_models::OnPremCryptographicMetadata;
}  // namespace scanner_core_traits
