#include "scanner_core_common_impls/extractors/encrypted.hpp"

#include <cstddef>

#include "encrypted_key_schema.hpp"

namespace scanner_core_common_impls::extractors {

namespace {

namespace fsm = fs_scan_models;
namespace alg = fs_scan_models::alg;
using schema::Pbes1Scheme;
using schema::Pbes2Cipher;

using MakeCipher = fsm::CryptographicAlgorithm (*)(std::uint32_t size);
fsm::CryptographicAlgorithm des(std::uint32_t size) { return alg::Des{size}; }
fsm::CryptographicAlgorithm rc2(std::uint32_t size) { return alg::Rc2{size}; }
fsm::CryptographicAlgorithm triple_des(std::uint32_t size) { return alg::TripleDes{size}; }
fsm::CryptographicAlgorithm aes(std::uint32_t size) { return alg::Aes{size, std::nullopt}; }  // no mode recorded

// Indexed by the scheme's position in Pbes1Scheme and Pbes2Cipher.
constexpr std::uint32_t kPbes1Sizes[] = {56, 64, 56, 64, 56, 64};
constexpr MakeCipher kPbes1Ciphers[] = {des, rc2, des, rc2, des, rc2};
constexpr std::uint32_t kPbes2Sizes[] = {128, 192, 256, 168, 56};
constexpr MakeCipher kPbes2Ciphers[] = {aes, aes, aes, triple_des, des};

fsm::CryptographicAlgorithm cipher(Pbes1Scheme scheme) {
    const auto at = static_cast<std::size_t>(scheme);
    return kPbes1Ciphers[at](kPbes1Sizes[at]);
}

fsm::CryptographicAlgorithm cipher(Pbes2Cipher scheme) {
    const auto at = static_cast<std::size_t>(scheme);
    return kPbes2Ciphers[at](kPbes2Sizes[at]);
}

}  // namespace

scanner_core_traits::ExtractResult EncryptedMatchAndExtract::extract_from_der(std::span<const std::uint8_t> der) {
    auto scheme = schema::encrypted_private_key_info(der);
    if (!scheme) return no_finding();
    auto algorithm = std::visit([](auto s) { return cipher(s); }, *scheme);
    return file_finding(fsm::cm::PrivateKey{
        fsm::PrivateKeyMetadata{alg::Hidden{}, fsm::enc::Encrypted{std::move(algorithm)}, std::nullopt}});
}

}  // namespace scanner_core_common_impls::extractors
