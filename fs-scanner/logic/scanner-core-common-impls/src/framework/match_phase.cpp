#include "scanner_core_common_impls/match_phase.hpp"

#include <sys/stat.h>

#include <re2/re2.h>

#include <new>
#include <optional>
#include <string>

#include "model_types/text.hpp"
#include "scanner_core_common_impls/text/utf8.hpp"

namespace scanner_core_common_impls {

namespace {

using scanner_core_traits::ChunkItem;
using scanner_core_traits::ChunkStream;
using scanner_core_traits::types::Error;
using scanner_core_traits::types::misc_error;

// PEM_REGEX, "-----BEGIN[a-zA-Z0-9\s]+-----" with \s the Unicode White_Space set spelled out (RE2's own \s
// is ASCII only).
const RE2& pem_regex() {
    static const RE2 regex(
        "-----BEGIN[a-zA-Z0-9\\x{9}-\\x{D}\\x{20}\\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}"
        "\\x{202F}\\x{205F}\\x{3000}]+-----");
    return regex;
}

// The readability test; when it passes, the stream of the first look and its first item, which the prefix
// read continues from.
struct Probe {
    bool readable = false;
    ChunkStream stream;
    std::optional<ChunkItem> first;
};

Probe probe_readable(const std::filesystem::path& path, const ContentReader& reader) {
    Probe probe;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return probe;
    if (!S_ISREG(st.st_mode)) return probe;
    auto head = reader.read_head(kMatchPrefixLength);
    if (!head.size || !*head.size) return probe;
    const std::uint64_t n = **head.size;
    if (n < 1 || n > kMaxReadableFileSize) return probe;
    probe.first = head.chunks->next();
    if (probe.first && !probe.first->has_value()) {
        const auto kind = probe.first->error().kind();
        if (kind == model_types::IoErrorKind::NotFound || kind == model_types::IoErrorKind::PermissionDenied)
            return probe;
    }
    probe.readable = true;
    probe.stream = std::move(head.chunks);
    return probe;
}

// Gathers min(n, length) bytes: `first` (already pulled) and then the stream's items.
std::expected<std::vector<std::uint8_t>, Error> gather(const std::filesystem::path& path, std::optional<ChunkItem> first,
                                                        ChunkStream& stream, std::size_t n) {
    std::vector<std::uint8_t> bytes;
    std::optional<ChunkItem> item = std::move(first);
    try {
        while (item && bytes.size() < n) {
            if (!item->has_value()) {
                return std::unexpected(misc_error("Error while extracting " + std::to_string(n) + " bytes from file " +
                                                  model_types::path_dump(path) + ": " + item->error().to_string()));
            }
            const auto chunk = (*item)->span();
            const std::size_t take = std::min(chunk.size(), n - bytes.size());
            bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(take));
            if (bytes.size() >= n) break;
            item = stream ? stream->next() : std::nullopt;
        }
    } catch (const std::bad_alloc&) {
        return std::unexpected(misc_error("Error while extracting " + std::to_string(n) + " bytes from file " +
                                          model_types::path_dump(path) + ": out of memory"));
    }
    return bytes;
}

}  // namespace

bool pem_regex_matches(std::string_view text) {
    return RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), pem_regex());
}

bool check_file_readable(const std::filesystem::path& path, const ContentReader& reader) {
    return probe_readable(path, reader).readable;
}

std::expected<std::vector<std::uint8_t>, Error> read_contents_n(const std::filesystem::path& path,
                                                                 const ContentReader& reader, std::size_t n) {
    if (n == 0) return std::vector<std::uint8_t>{};
    auto head = reader.read_head(n);
    auto first = head.chunks->next();
    return gather(path, std::move(first), head.chunks, n);
}

std::shared_ptr<FileDataStorage> populate_match_data(const std::filesystem::path& path, const ContentReader& reader,
                                                     FileStorageMap& storage) {
    auto s = get_storage(storage);
    if (s->match_data_populated.load(std::memory_order_acquire)) return s;
    std::unique_lock lock(s->match_data_lock);
    if (s->match_data_populated.load(std::memory_order_acquire)) return s;
    MatchData& md = s->match_data;

    Probe probe;
    if (!md.readable) {
        probe = probe_readable(path, reader);
        if (probe.readable) md.readable = true;
    }
    if (md.readable.value_or(false) && !md.contents) {
        std::expected<std::vector<std::uint8_t>, Error> prefix =
            probe.readable ? gather(path, std::move(probe.first), probe.stream, kMatchPrefixLength)
                           : read_contents_n(path, reader, kMatchPrefixLength);
        probe.stream.reset();  // releases the open file
        if (prefix) md.contents = std::move(*prefix);
    }
    if (md.contents) {
        const auto& c = *md.contents;
        if (!md.is_pem && text::is_valid_utf8(c) &&
            pem_regex_matches(std::string_view(reinterpret_cast<const char*>(c.data()), c.size())))
            md.is_pem = true;
        if (!md.is_der) md.is_der = !c.empty() && c[0] == kDerFirstByte;
    }
    if (!md.readable) md.readable = false;
    if (!md.is_pem) md.is_pem = false;
    if (!md.is_der) md.is_der = false;
    md.populated = true;
    s->match_data_populated.store(true, std::memory_order_release);
    return s;
}

bool match_pem_or_der(const std::filesystem::path& path, const ContentReader& reader, FileStorageMap& storage) {
    auto s = populate_match_data(path, reader, storage);
    return s->read_match_data([](const MatchData& md) { return md.pem() || md.der(); });
}

}  // namespace scanner_core_common_impls
