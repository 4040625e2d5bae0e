#pragma once
// The forms of one algorithm's keys that a DER value may be: a SubjectPublicKeyInfo, the algorithm's own private
// key, and a PKCS#8 PrivateKeyInfo wrapping one. The first two come from the value's shape (key_shape.hpp); the
// PKCS#8 form is read here, and kept only when its algorithm is the reader's.

#include <cstdint>
#include <optional>
#include <span>

#include "der_schemas.hpp"

namespace scanner_core_common_impls::extractors {

struct KeyForms {
    bool public_key_info = false;
    bool private_key = false;
    std::optional<schema::PrivateKeyInfoView> pkcs8;
    bool any() const { return public_key_info || private_key || pkcs8; }
};

// `accepts(algorithm)` tells whether a PrivateKeyInfo of that algorithm is one the reader takes.
template <class Accepts>
KeyForms key_forms(bool public_key_info, bool private_key, std::span<const std::uint8_t> der, Accepts accepts) {
    KeyForms forms{public_key_info, private_key, schema::private_key_info(der)};
    if (forms.pkcs8 && !accepts(forms.pkcs8->algorithm)) forms.pkcs8.reset();
    return forms;
}

}  // namespace scanner_core_common_impls::extractors
