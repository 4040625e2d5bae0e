#pragma once
// OnPremCryptographicMetadata: the finding an extractor returns, either a file finding
// (CryptographicMetadata) or a network finding (CryptographicNetworkMetadata).
//
//   OnPremCryptographicMetadata f = CryptographicMetadata{cm::Certificate{...}};
//   if (const CryptographicMetadata* m = f.as_file_metadata()) ...       // file kind
//   else if (const CryptographicNetworkMetadata* n = f.as_network_metadata()) ...
//   f.as<CryptographicMetadata>()   // the checked conversion (nullptr on a mismatch)
//   f.type_id()                     // equal for the same concrete type, different otherwise
// Dump and JSON: those of the concrete record. Copying is a deep copy.

#include <typeindex>
#include <typeinfo>
#include <utility>
#include <variant>

#include "fs_scan_models/crypto_metadata.hpp"
#include "fs_scan_models/network_metadata.hpp"
#include "model_types/fwd.hpp"

namespace fs_scan_models {

class OnPremCryptographicMetadata {
public:
    OnPremCryptographicMetadata(CryptographicMetadata m) : value_(std::move(m)) {}  // NOLINT: implicit
    OnPremCryptographicMetadata(CryptographicNetworkMetadata m) : value_(std::move(m)) {}  // NOLINT: implicit

    std::type_index type_id() const {
        return std::visit([](const auto& x) { return std::type_index(typeid(x)); }, value_);
    }
    // The finding itself; recover the concrete record with as<T>().
    const OnPremCryptographicMetadata& as_any() const { return *this; }

    template <class T>
    const T* as() const {
        return std::get_if<T>(&value_);
    }
    template <class T>
    T* as() {
        return std::get_if<T>(&value_);
    }
    const CryptographicMetadata* as_file_metadata() const { return as<CryptographicMetadata>(); }
    const CryptographicNetworkMetadata* as_network_metadata() const { return as<CryptographicNetworkMetadata>(); }
    CryptographicMetadata* as_file_metadata() { return as<CryptographicMetadata>(); }
    CryptographicNetworkMetadata* as_network_metadata() { return as<CryptographicNetworkMetadata>(); }

    const std::variant<CryptographicMetadata, CryptographicNetworkMetadata>& value() const { return value_; }
    std::variant<CryptographicMetadata, CryptographicNetworkMetadata>& value() { return value_; }

    bool operator==(const OnPremCryptographicMetadata&) const = default;

private:
    std::variant<CryptographicMetadata, CryptographicNetworkMetadata> value_;
};

void dm_dump(model_types::DumpWriter& w, const OnPremCryptographicMetadata& m);
void dm_json(model_types::JsonWriter& w, const OnPremCryptographicMetadata& m);

}  // namespace fs_scan_models
