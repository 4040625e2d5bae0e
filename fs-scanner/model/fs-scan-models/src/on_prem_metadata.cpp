/*
 * Writes an on-prem finding by visiting whichever alternative its value holds and passing it
 * straight to the dump or JSON writer, with no wrapper of its own.
 */
#include "fs_scan_models/on_prem_metadata.hpp"

#include "model_types/dump.hpp"
#include "model_types/json.hpp"

namespace fs_scan_models {

void dm_dump(model_types::DumpWriter& w, const OnPremCryptographicMetadata& m) {
    std::visit([&w](const auto& x) { w.value(x); }, m.value());
}

void dm_json(model_types::JsonWriter& w, const OnPremCryptographicMetadata& m) {
    std::visit([&w](const auto& x) { w.value(x); }, m.value());
}

}  // namespace fs_scan_models
