#pragma once
// One classified piece of a file (FileContents) and the classified contents of a whole file
// (FileContentsData), as the extract phase hands them to every extractor's `operation`.
//
//   FileContents::Raw        the whole file (neither PEM, nor one complete DER value, nor a network log)
//   FileContents::Der        the whole file, when it is exactly one complete DER value
//   FileContents::PemBlock   one PEM block: label and decoded contents (header lines kept apart, read by
//                            the encrypted-key extractor alone), and whether the contents are one
//                            complete DER value
//   FileContents::NetworkLog the whole file, byte for byte, recognised as a Zeek log of `kind`
// Raw, Der and NetworkLog share the one buffer the file was read into (SharedBytes): nothing is copied.

#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "scanner_core_common_impls/network_log_type.hpp"
#include "scanner_core_common_impls/pem/pem_block.hpp"
#include "scanner_core_traits/shared_bytes.hpp"

namespace scanner_core_common_impls {

using scanner_core_traits::SharedBytes;
using ByteSpan = std::span<const std::uint8_t>;

namespace file_contents {
struct Raw {
    SharedBytes bytes;
};
struct Der {
    SharedBytes bytes;
};
struct PemBlock {
    scanner_core_common_impls::PemBlock pem;
    bool is_der = false;
};
struct NetworkLog {
    NetworkLogType kind = NetworkLogType::Http;
    SharedBytes bytes;
};
}  // namespace file_contents

struct FileContents {
    using Raw = file_contents::Raw;
    using Der = file_contents::Der;
    using PemBlock = file_contents::PemBlock;
    using NetworkLog = file_contents::NetworkLog;

    std::variant<Raw, Der, PemBlock, NetworkLog> v;

    template <class Alt>
    const Alt* get_if() const {
        return std::get_if<Alt>(&v);
    }
    template <class Alt>
    bool holds() const {
        return std::holds_alternative<Alt>(v);
    }

    // The bytes of a Der piece, or the contents of a PemBlock whose is_der is true (any label); nullopt
    // for every other piece. (The "one DER value" piece rule of the DER-based extractors.)
    std::optional<ByteSpan> der_bytes() const;
    // The bytes of a Raw piece, or the contents of a PemBlock whose is_der is false; nullopt for every
    // other piece. (The "text or raw" piece rule of the SSH, JOSE and OpenPGP extractors.)
    std::optional<ByteSpan> text_or_raw_bytes() const;
    // The candidate of der_bytes() when it decodes as a PKCS#8 OneAsymmetricKey (version 0 or 1,
    // AlgorithmIdentifier, OCTET STRING, optional [0] attributes, optional [1] public key) or else as a
    // SubjectPublicKeyInfo (AlgorithmIdentifier, BIT STRING), with nothing after it; a view of the piece's
    // bytes, nothing copied. nullopt otherwise.
    std::optional<ByteSpan> get_valid_der_for_pub_priv_key() const;
};

// One piece for the whole file, or one PemBlock piece per PEM block (two or more) in file order.
namespace file_contents_data {
struct Single {
    FileContents contents;
};
struct Multiple {
    std::vector<FileContents> contents;
};
}  // namespace file_contents_data

struct FileContentsData {
    using Single = file_contents_data::Single;
    using Multiple = file_contents_data::Multiple;

    std::variant<Single, Multiple> v;

    // The pieces in order: the one of Single, or all of Multiple.
    std::span<const FileContents> pieces() const;
};

}  // namespace scanner_core_common_impls
