#pragma once
// Module `match_extract`: how the pipeline asks one extractor about one file.
//
// For one file the pipeline asks the extractors one after the other in list order: `matches` first, and
// `extract` only when it answered true. The same path, reader and storage map go to every extractor of
// the file, and no two calls for one file overlap. `matches` must be cheap; `extract` gives nothing found,
// one finding, or a scan-core error (the extractors of this system never give the error).
//
// `prepare` is the work an extractor may have done for a file ahead of time: the pipeline may call it, on
// another thread and before it asks any extractor about the file, holding the file's storage map the while,
// so that `matches` then finds that work done. It must leave the answers of `matches` and `extract` as they
// would have been without it. The default does nothing.
//
// `answers_ahead` is true for an extractor whose `matches` depends on nothing but the file and what the
// match phase keeps in the storage map (never on an `extract`), and whose `extract` depends on nothing but
// the file, the storage map and the path, and is safe to run on any thread beside other files' calls (what
// it shares between files is locked or read-only): the pipeline may then ask `matches` right after
// `prepare`, on that thread, and, when every extractor of the list answers ahead, also run the `extract`
// calls of the extractors that matched, in list order, and keep their results for the file's turn. The
// default is false.

#include <any>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "scanner_core_traits/content_reader.hpp"
#include "scanner_core_traits/finding.hpp"
#include "scanner_core_traits/types/error.hpp"

namespace scanner_core_traits {

// Per-file storage shared by all extractors of one file: text keys to shared values of any type, each
// stored as a std::shared_ptr<T> inside the std::any and recovered with std::any_cast. The framework keeps
// its caches under the one key "file_data".
//
// It is an unordered_map, every map operation included, that also remembers where the value of the last key
// asked for with `remembered` lives: every extractor's `matches` asks for the framework's key, and finds it
// without hashing the key again. The address of an element stays valid in an unordered_map until that element
// is erased; the erasing operations of this class (clear, erase, extract, merge, swap, assignment) forget it.
class FileStorageMap : public std::unordered_map<std::string, std::any> {
    using Base = std::unordered_map<std::string, std::any>;

public:
    using Base::Base;
    FileStorageMap() = default;
    FileStorageMap(const FileStorageMap& other) : Base(other) {}
    FileStorageMap(FileStorageMap&& other) noexcept : Base(std::move(other)), key_(other.key_), value_(other.value_) {
        other.forget();
    }
    FileStorageMap& operator=(const FileStorageMap& other) {
        forget();
        Base::operator=(other);
        return *this;
    }
    FileStorageMap& operator=(FileStorageMap&& other) noexcept {
        Base::operator=(std::move(other));
        key_ = other.key_;
        value_ = other.value_;
        other.forget();
        return *this;
    }

    // The value under `key`, inserted empty when there is none.
    std::any& remembered(std::string_view key) {
        if (value_ != nullptr && key == key_) return *value_;
        auto [it, inserted] = try_emplace(std::string(key));
        key_ = it->first;
        value_ = &it->second;
        return it->second;
    }

    void clear() noexcept {
        forget();
        Base::clear();
    }
    template <class... Args>
    auto erase(Args&&... args) -> decltype(std::declval<Base&>().erase(std::forward<Args>(args)...)) {
        forget();
        return Base::erase(std::forward<Args>(args)...);
    }
    template <class... Args>
    auto extract(Args&&... args) -> decltype(std::declval<Base&>().extract(std::forward<Args>(args)...)) {
        forget();
        return Base::extract(std::forward<Args>(args)...);
    }
    template <class Source>
    void merge(Source&& source) {
        forget();
        if constexpr (std::is_same_v<std::remove_cvref_t<Source>, FileStorageMap>) source.forget();
        Base::merge(std::forward<Source>(source));
    }
    void swap(FileStorageMap& other) noexcept {
        forget();
        other.forget();
        Base::swap(other);
    }

private:
    void forget() noexcept {
        key_ = {};
        value_ = nullptr;
    }

    std::string_view key_;      // the remembered element's own key
    std::any* value_ = nullptr;  // and its value
};

// Nothing found, or one finding.
using OptionalFinding = std::optional<Finding>;
using ExtractResult = std::expected<OptionalFinding, types::Error>;

class MatchAndExtract {
public:
    virtual ~MatchAndExtract() = default;
    virtual bool matches(const std::filesystem::path& path, const ContentReader& reader,
                         FileStorageMap& storage) const = 0;
    virtual ExtractResult extract(const std::filesystem::path& path, const ContentReader& reader,
                                  FileStorageMap& storage) const = 0;
    virtual void prepare(const std::filesystem::path& path, const ContentReader& reader,
                         FileStorageMap& storage) const;
    virtual bool answers_ahead() const { return false; }
};

}  // namespace scanner_core_traits
