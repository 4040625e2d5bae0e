#include "traditional_pem_encryption.hpp"

#include <openssl/evp.h>
#include <openssl/obj_mac.h>

#include <algorithm>
#include <array>
#include <optional>

#include "scanner_core_common_impls/pem/pem_headers.hpp"

namespace scanner_core_common_impls::extractors::schema {

namespace {

using Refusal = TraditionalRefusal;

constexpr std::string_view kLabels[] = {"RSA PRIVATE KEY", "EC PRIVATE KEY", "DSA PRIVATE KEY"};

struct Row {
    int nid;
    DekCipher cipher;
};
constexpr Row kRows[] = {
    {NID_des_ede3_cbc, DekCipher::DesEde3Cbc}, {NID_des_ede_cbc, DekCipher::DesEdeCbc},
    {NID_des_cbc, DekCipher::DesCbc},          {NID_rc2_cbc, DekCipher::Rc2Cbc},
    {NID_rc2_64_cbc, DekCipher::Rc2_64Cbc},    {NID_rc2_40_cbc, DekCipher::Rc2_40Cbc},
    {NID_aes_128_cbc, DekCipher::Aes128Cbc},   {NID_aes_192_cbc, DekCipher::Aes192Cbc},
    {NID_aes_256_cbc, DekCipher::Aes256Cbc},
};

// Longer than any name in OpenSSL's cipher table.
constexpr std::size_t kMaxNameLength = 63;

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// OpenSSL's cipher of that name (case does not matter to its table), or null.
const EVP_CIPHER* cipher_by_name(std::string_view name) {
    if (name.empty() || name.size() > kMaxNameLength) return nullptr;
    std::array<char, kMaxNameLength + 1> text{};
    std::ranges::copy(name, text.begin());
    return EVP_get_cipherbyname(text.data());
}

bool can_encrypt_a_body(const EVP_CIPHER* cipher) {
    if ((EVP_CIPHER_get_flags(cipher) & EVP_CIPH_FLAG_AEAD_CIPHER) != 0) return false;
    switch (EVP_CIPHER_get_mode(cipher)) {
        case EVP_CIPH_STREAM_CIPHER:
        case EVP_CIPH_CBC_MODE:
        case EVP_CIPH_CFB_MODE:
        case EVP_CIPH_OFB_MODE:
        case EVP_CIPH_CTR_MODE: break;
        default: return false;
    }
    const int iv = EVP_CIPHER_get_iv_length(cipher);
    return iv > 0 && iv <= EVP_MAX_IV_LENGTH;
}

}  // namespace

std::expected<DekInfo, TraditionalRefusal> traditional_encryption(const PemBlock& block) {
    if (block.headers.empty()) return std::unexpected(Refusal::NotEncrypted);
    auto proc_type = pem::header_value(block.headers, "Proc-Type");
    if (!proc_type || *proc_type != "4,ENCRYPTED") return std::unexpected(Refusal::NotEncrypted);
    if (std::ranges::find(kLabels, std::string_view(block.label)) == std::end(kLabels))
        return std::unexpected(Refusal::Label);

    // DEK-Info: NAME,IV (OpenSSL allows blanks between the name and the comma, none after it).
    auto dek_info = pem::header_value(block.headers, "DEK-Info");
    if (!dek_info) return std::unexpected(Refusal::DekInfo);
    const std::size_t name_end = dek_info->find_first_of(" \t,\n");
    if (name_end == 0 || name_end == std::string_view::npos) return std::unexpected(Refusal::DekInfo);
    const std::string_view name = dek_info->substr(0, name_end);
    std::string_view rest = dek_info->substr(name_end);
    while (!rest.empty() && is_blank(rest.front())) rest.remove_prefix(1);
    if (rest.empty() || rest.front() != ',') return std::unexpected(Refusal::DekInfo);
    const std::string_view iv = rest.substr(1);

    const EVP_CIPHER* cipher = cipher_by_name(name);
    if (cipher == nullptr) return std::unexpected(Refusal::UnknownCipher);
    if (!can_encrypt_a_body(cipher)) return std::unexpected(Refusal::Mode);
    const auto iv_length = static_cast<std::size_t>(EVP_CIPHER_get_iv_length(cipher));
    if (iv.size() != 2 * iv_length || !std::ranges::all_of(iv, is_hex)) return std::unexpected(Refusal::Iv);

    // CBC pads to whole blocks; the other modes encrypt byte for byte.
    const auto block_size = static_cast<std::size_t>(std::max(1, EVP_CIPHER_get_block_size(cipher)));
    if (block.contents.empty() || block.contents.size() % block_size != 0) return std::unexpected(Refusal::Body);

    DekInfo info;
    info.name = name;
    info.key_bits = static_cast<std::uint32_t>(EVP_CIPHER_get_key_length(cipher)) * 8;
    const int nid = EVP_CIPHER_get_nid(cipher);
    if (const auto* row = std::ranges::find(kRows, nid, &Row::nid); row != std::end(kRows)) info.cipher = row->cipher;
    return info;
}

}  // namespace scanner_core_common_impls::extractors::schema
