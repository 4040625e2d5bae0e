/*
 * Turns an encrypted private key into a finding that records only the cipher protecting it. A PEM
 * block with headers is read as traditional PEM encryption, and everything else goes through the
 * DER path to the EncryptedPrivateKeyInfo decoder. Each decoded scheme, whether PBES1, PBES2,
 * PKCS#12 or a DEK-Info cipher, becomes an algorithm through a pair of parallel tables indexed by
 * the enum's value. The key's own algorithm is recorded as Hidden.
 */
#include "scanner_core_common_impls/extractors/encrypted.hpp"

#include <cstddef>
#include <string>

#include "encrypted_key_schema.hpp"
#include "traditional_pem_encryption.hpp"

namespace scanner_core_common_impls::extractors {

namespace {

namespace fsm = fs_scan_models;
namespace alg = fs_scan_models::alg;
using schema::DekCipher;
using schema::Pbes1Scheme;
using schema::Pbes2Cipher;
using schema::Pkcs12PbeScheme;

using MakeCipher = fsm::CryptographicAlgorithm (*)(std::uint32_t size);
// Each maker builds one algorithm of the size it is given; a table entry pairs one maker with one
// size.
fsm::CryptographicAlgorithm des(std::uint32_t size) { return alg::Des{size}; }
fsm::CryptographicAlgorithm rc2(std::uint32_t size) { return alg::Rc2{size}; }
fsm::CryptographicAlgorithm triple_des(std::uint32_t size) { return alg::TripleDes{size}; }
fsm::CryptographicAlgorithm aes(std::uint32_t size) { return alg::Aes{size, std::nullopt}; }  // no mode recorded
fsm::CryptographicAlgorithm rc4(std::uint32_t size) { return alg::Other{size, "RC4", std::nullopt}; }

// Indexed by the scheme's position in Pbes1Scheme, Pbes2Cipher, Pkcs12PbeScheme and DekCipher (but
// its last value, Other).
constexpr std::uint32_t kPbes1Sizes[] = {56, 64, 56, 64, 56, 64};
// Each Sizes table and its Ciphers table are read at the same index, so both must keep their
// enum's order: Pbes2Cipher::DesEde3Cbc, at position 3, gives triple_des(168).
constexpr MakeCipher kPbes1Ciphers[] = {des, rc2, des, rc2, des, rc2};
constexpr std::uint32_t kPbes2Sizes[] = {128, 192, 256, 168, 56};
constexpr MakeCipher kPbes2Ciphers[] = {aes, aes, aes, triple_des, des};
constexpr std::uint32_t kPkcs12Sizes[] = {128, 40, 168, 112, 128, 40};
constexpr MakeCipher kPkcs12Ciphers[] = {rc4, rc4, triple_des, triple_des, rc2, rc2};
constexpr std::uint32_t kDekSizes[] = {168, 112, 56, 128, 64, 40, 128, 192, 256};
constexpr MakeCipher kDekCiphers[] = {triple_des, triple_des, des, rc2, rc2, rc2, aes, aes, aes};
// DekCipher::Other takes its name and size from the header instead, so the DEK tables hold exactly
// one row for each value before it, and adding a cipher without a row fails to compile here.
static_assert(std::size(kDekSizes) == static_cast<std::size_t>(DekCipher::Other));

fsm::CryptographicAlgorithm cipher(Pbes1Scheme scheme) {
    const auto at = static_cast<std::size_t>(scheme);
    return kPbes1Ciphers[at](kPbes1Sizes[at]);
}

fsm::CryptographicAlgorithm cipher(Pbes2Cipher scheme) {
    const auto at = static_cast<std::size_t>(scheme);
    return kPbes2Ciphers[at](kPbes2Sizes[at]);
}

fsm::CryptographicAlgorithm cipher(Pkcs12PbeScheme scheme) {
    const auto at = static_cast<std::size_t>(scheme);
    return kPkcs12Ciphers[at](kPkcs12Sizes[at]);
}

fsm::CryptographicAlgorithm cipher(const schema::DekInfo& dek) {
    // A cipher outside the table keeps the name and key size read from the header, with the name
    // copied into a std::string the finding owns.
    if (dek.cipher == DekCipher::Other) return alg::Other{dek.key_bits, std::string(dek.name), std::nullopt};
    const auto at = static_cast<std::size_t>(dek.cipher);
    return kDekCiphers[at](kDekSizes[at]);
}

// Nothing is decrypted, so the key's own algorithm stays Hidden and only the protecting cipher is
// recorded.
scanner_core_traits::ExtractResult encrypted_key(fsm::CryptographicAlgorithm algorithm) {
    return file_finding(fsm::cm::PrivateKey{
        fsm::PrivateKeyMetadata{alg::Hidden{}, fsm::enc::Encrypted{std::move(algorithm)}, std::nullopt}});
}

}  // namespace

scanner_core_traits::ExtractResult EncryptedMatchAndExtract::operation(const FileContents& piece,
                                                                       const std::filesystem::path& path) {
    // A block with header lines may be a traditionally encrypted key; one whose headers say so is read
    // by them alone. Headers that declare no encryption leave the block to rule D, as any other piece.
    if (const auto* block = piece.get_if<FileContents::PemBlock>(); block && !block->pem.headers.empty()) {
        auto dek = schema::traditional_encryption(block->pem);
        if (dek) return encrypted_key(cipher(*dek));
        // Headers that claim encryption but cannot be read give no finding, and the block is not
        // tried as DER; only NotEncrypted falls through.
        if (dek.error() != schema::TraditionalRefusal::NotEncrypted) return no_finding();
    }
    // Pieces without headers, and blocks whose headers declare no encryption, take the generic DER
    // path of DerExtractor.
    return DerExtractor<EncryptedMatchAndExtract>::operation(piece, path);
}

// Every refusal, NotEncrypted included, gives no finding here.
scanner_core_traits::ExtractResult EncryptedMatchAndExtract::extract_from_pem_block(const PemBlock& block) {
    auto dek = schema::traditional_encryption(block);
    if (!dek) return no_finding();
    return encrypted_key(cipher(*dek));
}

scanner_core_traits::ExtractResult EncryptedMatchAndExtract::extract_from_der(std::span<const std::uint8_t> der) {
    auto scheme = schema::encrypted_private_key_info(der);
    if (!scheme) return no_finding();
    // std::visit picks the cipher overload for whichever of the three scheme enums the variant
    // holds.
    return encrypted_key(std::visit([](auto s) { return cipher(s); }, *scheme));
}

}  // namespace scanner_core_common_impls::extractors
