#pragma once
// The shape shared by the file extractors: a stateless type whose `matches` answers from the match
// cache and whose `extract` is extract_default over the type's own static `operation`.
//
//   PemOrDerExtractor<T>  matches = match_pem_or_der, extract = extract_default<T>; T supplies
//                         `static ExtractResult operation(const FileContents&, const path&)`.
//   DerExtractor<T>       as above, with the one-DER-value piece rule (rule D): a Der piece, or a PEM
//                         block whose contents are one complete DER value (any label), goes to
//                         `T::extract_from_der`; every other piece gives no finding. When T's entry takes
//                         a second argument, it gets the PEM block's label there (empty for a Der piece).
//   KeyDerExtractor<T>    as DerExtractor, and the bytes must also decode as a PKCS#8 private key or a
//                         SubjectPublicKeyInfo (rule K).
//   TextExtractor<T>      extract = extract_default<T> with the text-or-raw rule (rule T): a Raw piece,
//                         or a PEM block whose contents are not one DER value, goes to
//                         `T::extract_from_bytes`. T gives its own `matches`.
// A piece a rule refuses gives success without a finding; the entry is not called.
//
// file_finding(cm::X{...}) and no_finding() are an entry's two successful answers.

#include <filesystem>
#include <string_view>
#include <utility>

#include "fs_scan_models/crypto_metadata.hpp"
#include "fs_scan_models/on_prem_metadata.hpp"
#include "scanner_core_common_impls/extract_default.hpp"
#include "scanner_core_common_impls/file_contents.hpp"
#include "scanner_core_common_impls/match_phase.hpp"
#include "scanner_core_traits/match_extract.hpp"

namespace scanner_core_common_impls::extractors {

using scanner_core_common_impls::FileContents;

// A finding of the kind `Alt` (cm::PublicKey, cm::Pkcs12, ...) as an entry's answer.
template <class Alt>
scanner_core_traits::ExtractResult file_finding(Alt alt) {
    return scanner_core_traits::OptionalFinding{
        fs_scan_models::OnPremCryptographicMetadata{fs_scan_models::CryptographicMetadata{std::move(alt)}}};
}

// An entry's answer when the bytes hold nothing it reports.
inline scanner_core_traits::ExtractResult no_finding() { return scanner_core_traits::OptionalFinding{}; }

template <class Derived>
class PemOrDerExtractor : public DefaultExtract<Derived> {
public:
    bool matches(const std::filesystem::path& path, const scanner_core_traits::ContentReader& reader,
                 scanner_core_traits::FileStorageMap& storage) const override {
        return match_pem_or_der(path, reader, storage);
    }
};

template <class Derived>
class DerExtractor : public PemOrDerExtractor<Derived> {
public:
    static scanner_core_traits::ExtractResult operation(const FileContents& piece, const std::filesystem::path&) {
        const auto der = piece.der_bytes();
        if (!der) return scanner_core_traits::OptionalFinding{};
        if constexpr (requires { Derived::extract_from_der(*der, std::string_view()); }) {
            const auto* block = piece.get_if<FileContents::PemBlock>();
            return Derived::extract_from_der(*der, block != nullptr ? std::string_view(block->pem.label) : "");
        } else {
            return Derived::extract_from_der(*der);
        }
    }
};

template <class Derived>
class KeyDerExtractor : public PemOrDerExtractor<Derived> {
public:
    static scanner_core_traits::ExtractResult operation(const FileContents& piece, const std::filesystem::path&) {
        const auto der = piece.get_valid_der_for_pub_priv_key();
        if (!der) return scanner_core_traits::OptionalFinding{};
        return Derived::extract_from_der(*der);
    }
};

template <class Derived>
class TextExtractor : public DefaultExtract<Derived> {
public:
    static scanner_core_traits::ExtractResult operation(const FileContents& piece, const std::filesystem::path&) {
        const auto bytes = piece.text_or_raw_bytes();
        if (!bytes) return scanner_core_traits::OptionalFinding{};
        return Derived::extract_from_bytes(*bytes);
    }
};

}  // namespace scanner_core_common_impls::extractors
