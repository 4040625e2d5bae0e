#pragma once
// SshMatchAndExtract: OpenSSH public keys (binary encoding, or the one-line text of ".pub" and
// authorized_keys files), OpenSSH private keys ("openssh-key-v1", the body of an "OPENSSH PRIVATE KEY"
// block) and PuTTY key files, each piece (rule T) as one SSH finding. Nothing is ever decrypted: an
// enciphered key is reported from its public half and its cipher.
//
// matches: the prefix is present and is PEM, or begins with "ssh-", "ecdsa-sha2-" or "sk-" (the one-line
// public keys of every OpenSSH key type), or with "PuTTY-User-Key-File-".

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "fs_scan_models/crypto_metadata.hpp"
#include "fs_scan_models/on_prem_metadata.hpp"
#include "scanner_core_common_impls/extractors/extractor_base.hpp"
#include "scanner_core_common_impls/ssh/public_key.hpp"
#include "scanner_core_traits/match_extract.hpp"

namespace scanner_core_common_impls::extractors {

class SshMatchAndExtract final : public TextExtractor<SshMatchAndExtract> {
public:
    bool matches(const std::filesystem::path& path, const scanner_core_traits::ContentReader& reader,
                 scanner_core_traits::FileStorageMap& storage) const override;

    // The first of these that reads the bytes decides: a binary public key, a binary OpenSSH private key;
    // then, for valid UTF-8 only, a PuTTY key file (when the first line holds "PuTTY-User-Key-File-"),
    // then a one-line public key. A PuTTY file that reads but cannot be reported ends with MiscError
    // "Unknown Putty key encryption type: <value>" or "Failed to parse public key"; nothing else is an
    // error.
    static scanner_core_traits::ExtractResult extract_from_bytes(std::span<const std::uint8_t> bytes);

    // The record of a public key with its comment: algorithm (size 0) and SHA-256 fingerprint.
    static fs_scan_models::OpenSshPublicKeyMetadata get_openssh_public_key_metadata(const ssh::PublicKey& key,
                                                                                    std::string comment);
};

}  // namespace scanner_core_common_impls::extractors
