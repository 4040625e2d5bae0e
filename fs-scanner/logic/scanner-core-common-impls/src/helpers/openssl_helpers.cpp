/*
 * Small adapters from OpenSSL objects to standard C++ values: error-queue text, an X509 name as a
 * map from attribute long names to UTF-8 values, and an ASN.1 integer as 0x-prefixed hex. The
 * OpenSSL buffers they obtain are freed before returning.
 */
#include "scanner_core_common_impls/openssl_helpers.hpp"

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/objects.h>

#include <cstring>

namespace scanner_core_common_impls {

std::string openssl_error_queue_text() {
    std::string out;
    // Drains the queue oldest first, joining entries with "; "; an empty queue gives an empty
    // string.
    while (unsigned long code = ERR_get_error()) {
        char buf[256];
        ERR_error_string_n(code, buf, sizeof buf);
        if (!out.empty()) out += "; ";
        out += buf;
    }
    return out;
}

std::optional<std::map<std::string, std::string>> openssl_x509_name_to_map(const X509_NAME* name) {
    if (name == nullptr) return std::nullopt;
    const int count = X509_NAME_entry_count(name);
    // A null name or one with no entries gives nullopt, not an empty map.
    if (count <= 0) return std::nullopt;
    std::map<std::string, std::string> map;
    for (int i = 0; i < count; ++i) {
        const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
        if (entry == nullptr) continue;
        const int nid = OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry));
        const char* long_name = OBJ_nid2ln(nid);
        if (long_name == nullptr) continue;
        unsigned char* utf8 = nullptr;
        // The mark and pop keep a failed conversion's errors off the caller's queue.
        ERR_set_mark();
        const int len = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(entry));
        ERR_pop_to_mark();  // a failed conversion leaves nothing on the queue
        if (len < 0 || utf8 == nullptr) continue;
        std::string key(long_name);
        // Only the first letter is raised, e.g. commonName becomes CommonName.
        if (!key.empty() && key[0] >= 'a' && key[0] <= 'z') key[0] = static_cast<char>(key[0] - 'a' + 'A');
        // The value stops at the first NUL byte inside the converted string.
        const std::size_t value_len = strnlen(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(len));
        std::string value(reinterpret_cast<const char*>(utf8), value_len);
        OPENSSL_free(utf8);
        // A repeated attribute keeps only its last value.
        map.insert_or_assign(std::move(key), std::move(value));
    }
    return map;
}

std::expected<std::string, scanner_core_traits::types::Error> openssl_asn1_integer_to_string(
    const ASN1_INTEGER* integer) {
    using scanner_core_traits::types::misc_error;
    BIGNUM* bn = ASN1_INTEGER_to_BN(integer, nullptr);
    if (bn == nullptr) {
        // The queue is cleared so the error returned here is the only trace of the failure.
        ERR_clear_error();
        return std::unexpected(misc_error("Failed to convert serial number to number"));
    }
    char* hex = BN_bn2hex(bn);
    if (hex == nullptr) {
        BN_free(bn);
        ERR_clear_error();
        return std::unexpected(misc_error("Failed to convert serial number to hex string"));
    }
    // BN_bn2hex writes upper-case hex, so serial 255 becomes 0xFF.
    std::string out = "0x";
    out += hex;
    OPENSSL_free(hex);
    BN_free(bn);
    return out;
}

}  // namespace scanner_core_common_impls
