/*
 * A mutex-guarded, bounded cache from a key's bytes and hash to an ExtractResult. Once kMaxEntries
 * entries or kMaxKeyBytes of key bytes are held, new results are silently not stored.
 */
#include "scanner_core_common_impls/result_memo.hpp"

#include <new>

namespace scanner_core_common_impls {

std::optional<scanner_core_traits::ExtractResult> ResultMemo::find(const KeyView& key) const {
    std::lock_guard lock(mutex_);
    auto it = results_.find(key);
    if (it == results_.end()) return std::nullopt;
    return it->second;
}

void ResultMemo::remember(const KeyView& key, const scanner_core_traits::ExtractResult& result) {
    std::lock_guard lock(mutex_);
    if (results_.size() >= kMaxEntries || key_bytes_ + key.bytes.size() > kMaxKeyBytes) return;
    try {
        // Only a newly inserted key adds to key_bytes_; a duplicate keeps its first result.
        if (results_.try_emplace(Key{std::string(key.bytes), key.hash}, result).second) key_bytes_ += key.bytes.size();
    } catch (const std::bad_alloc&) {
        // Not remembered; the result stands.
    }
}

std::size_t ResultMemo::size() const {
    std::lock_guard lock(mutex_);
    return results_.size();
}

}  // namespace scanner_core_common_impls
