#include "scanner_core_common_impls/match_phase.hpp"

#include <sys/stat.h>

#include <re2/re2.h>

#include <new>
#include <optional>
#include <span>
#include <string>

#include "model_types/text.hpp"
#include "scanner_core_common_impls/out_of_memory.hpp"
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
    std::optional<std::uint64_t> size;  // what the look found the file's size to be
    ChunkStream stream;
    std::optional<ChunkItem> first;
};

// Whether the path exists, links followed, and is a regular file: the readability test's first question,
// asked of the path itself.
bool path_is_regular_file(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The same question answered by what the reader's own look said of the file, or by the path when it said
// nothing.
bool is_regular_file(const std::optional<bool>& regular, const std::filesystem::path& path) {
    return regular ? *regular : path_is_regular_file(path);
}

bool readable_size(const scanner_core_traits::SizeResult& size) {
    return size && *size && **size >= 1 && **size <= kMaxReadableFileSize;
}

bool refuses_reading(const model_types::IoError& e) {
    const auto kind = e.kind();
    return kind == model_types::IoErrorKind::NotFound || kind == model_types::IoErrorKind::PermissionDenied;
}

// The readability test and the prefix from a reader's look into a buffer (read_head_into), which opens the
// file only when it is a regular file of a readable size; false when the reader has no such look.
bool fill_from_head_into(const std::filesystem::path& path, const ContentReader& reader, MatchData& md) {
    std::vector<std::uint8_t> bytes;
    auto head = reader.read_head_into(kMatchPrefixLength, kMaxReadableFileSize, bytes);
    if (!head) return false;
    if (!is_regular_file(head->regular, path) || !readable_size(head->size)) return true;
    if (head->error) throw_if_out_of_memory(*head->error);
    if (head->error && head->error_first && refuses_reading(*head->error)) return true;
    md.readable = true;
    if (!head->error) {
        md.contents_whole = **head->size == bytes.size();
        md.contents = std::move(bytes);
    }
    return true;
}

Probe probe_readable(const std::filesystem::path& path, const ContentReader& reader) {
    Probe probe;
    auto head = reader.read_head(kMatchPrefixLength);
    if (!is_regular_file(head.regular, path) || !readable_size(head.size)) return probe;
    probe.first = head.chunks->next();
    if (probe.first && !probe.first->has_value()) {
        throw_if_out_of_memory(probe.first->error());
        if (refuses_reading(probe.first->error())) return probe;
    }
    probe.readable = true;
    probe.size = **head.size;
    probe.stream = std::move(head.chunks);
    return probe;
}

// Gathers min(n, length) bytes: `first` (already pulled) and then the stream's items.
std::expected<std::vector<std::uint8_t>, Error> gather(const std::filesystem::path& path, std::optional<ChunkItem> first,
                                                        ChunkStream& stream, std::size_t n) {
    std::vector<std::uint8_t> bytes;
    std::optional<ChunkItem> item = std::move(first);
    while (item && bytes.size() < n) {
        if (!item->has_value()) {
            throw_if_out_of_memory(item->error());
            return std::unexpected(misc_error("Error while extracting " + std::to_string(n) + " bytes from file " +
                                              model_types::path_dump(path) + ": " + item->error().to_string()));
        }
        const auto chunk = (*item)->span();
        const std::size_t take = std::min(chunk.size(), n - bytes.size());
        bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(take));
        if (bytes.size() >= n) break;
        item = stream ? stream->next() : std::nullopt;
    }
    return bytes;
}

}  // namespace

bool pem_regex_matches(std::string_view text) {
    return RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), pem_regex());
}

bool prefix_is_pem(std::span<const std::uint8_t> prefix, bool cut) {
    // Every match of PEM_REGEX begins with this text: without it neither the UTF-8 test nor the expression
    // can make the prefix PEM.
    const std::string_view text(reinterpret_cast<const char*>(prefix.data()), prefix.size());
    if (text.find("-----BEGIN") == std::string_view::npos) return false;
    if (text::is_valid_utf8(prefix)) return pem_regex_matches(text);
    if (!cut) return false;
    const std::optional<std::size_t> whole = text::utf8_text_length(prefix);
    return whole && pem_regex_matches(text.substr(0, *whole));
}

bool check_file_readable(const std::filesystem::path& path, const ContentReader& reader) {
    MatchData md;
    if (fill_from_head_into(path, reader, md)) return md.is_readable();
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

    // The look that tests readability also reads the prefix, into the cache itself when the reader can.
    bool prefix_read = false;
    Probe probe;
    if (!md.readable) {
        if (fill_from_head_into(path, reader, md)) {
            prefix_read = true;
        } else {
            probe = probe_readable(path, reader);
            if (probe.readable) md.readable = true;
        }
    }
    if (md.readable.value_or(false) && !md.contents && !prefix_read) {
        std::expected<std::vector<std::uint8_t>, Error> prefix =
            probe.readable ? gather(path, std::move(probe.first), probe.stream, kMatchPrefixLength)
                           : read_contents_n(path, reader, kMatchPrefixLength);
        probe.stream.reset();  // releases the open file
        if (prefix) md.contents = std::move(*prefix);
    }
    if (md.contents) {
        const auto& c = *md.contents;
        // A character the end of the prefix cuts is the cut's, not the file's: a prefix of a longer file.
        const bool cut = c.size() == kMatchPrefixLength && !md.contents_whole && (!probe.size || *probe.size > c.size());
        md.contents_utf8 = text::is_valid_utf8(c);
        md.contents_text = md.contents_utf8 || (cut && text::may_begin_utf8_text(c));
        if (!md.is_pem && prefix_is_pem(c, cut)) md.is_pem = true;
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
