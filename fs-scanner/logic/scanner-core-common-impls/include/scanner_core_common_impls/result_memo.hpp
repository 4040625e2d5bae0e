#pragma once
// Remembers the results of an extractor's parse of one value, by the value's bytes: the same certificate
// turns up in many files of a host (CA bundles, trust stores and their copies), a key in many copies, and each
// parse of it costs OpenSSL far more than the rest of the file's inspection. Only for parses whose result depends
// on the bytes alone (a memo of its own for each extractor). Bounded in entries and bytes; once full, further
// results are computed and not remembered. Safe to use from several threads.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "scanner_core_common_impls/openssl_allocation_watch.hpp"
#include "scanner_core_traits/match_extract.hpp"

namespace scanner_core_common_impls {

class ResultMemo {
public:
    static constexpr std::size_t kMaxEntries = 1024;
    static constexpr std::size_t kMaxKeyBytes = 4u << 20;

    // parse(bytes)'s result: remembered from an earlier call with the same bytes, or computed now.
    template <class Parse>
    scanner_core_traits::ExtractResult get(std::span<const std::uint8_t> bytes, Parse&& parse) {
        const KeyView key(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        if (auto hit = find(key)) return std::move(*hit);
        // A parse during which OpenSSL ran out of memory says nothing of the bytes: never remembered.
        const OpensslAllocationCheck openssl;
        scanner_core_traits::ExtractResult result = parse(bytes);
        openssl.check();
        remember(key, result);
        return result;
    }

    std::size_t size() const;

private:
    // The bytes with their hash, computed once for the look-up and the entry it may make.
    struct KeyView {
        explicit KeyView(std::string_view b) : bytes(b), hash(std::hash<std::string_view>{}(b)) {}
        std::string_view bytes;
        std::size_t hash;
    };
    struct Key {
        std::string bytes;
        std::size_t hash;
    };
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(const Key& k) const noexcept { return k.hash; }
        std::size_t operator()(const KeyView& k) const noexcept { return k.hash; }
    };
    struct Equal {
        using is_transparent = void;
        template <class A, class B>
        bool operator()(const A& a, const B& b) const noexcept {
            return a.hash == b.hash && std::string_view(a.bytes) == std::string_view(b.bytes);
        }
    };

    std::optional<scanner_core_traits::ExtractResult> find(const KeyView& key) const;
    void remember(const KeyView& key, const scanner_core_traits::ExtractResult& result);

    mutable std::mutex mutex_;
    std::unordered_map<Key, scanner_core_traits::ExtractResult, Hash, Equal> results_;
    std::size_t key_bytes_ = 0;
};

}  // namespace scanner_core_common_impls
