#include "spare_failure.hpp"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "model_types/io_error.hpp"
#include "model_types/text.hpp"
#include "walk_item.hpp"

namespace dal_impls::detail {

namespace {

// The most a path's byte grows by in its forms: an invalid byte is U+FFFD (3 bytes) in the lossy text, and a
// control character is \u{1f} (6 bytes) in the dump form.
constexpr std::size_t kLossyGrowth = 3;
constexpr std::size_t kDumpGrowth = 6;
// The most a message has after its path, besides the error's text: "\" metadata: ".
constexpr std::size_t kTail = 16;

bool has_room(const std::string& s, std::size_t more) noexcept { return s.capacity() - s.size() >= more; }

// `path`, or when its form (each byte growing `growth` times at most) has no room in `out` besides `keep` bytes
// for what follows it, the directory above it that has; empty when none has.
std::string_view fitting(const std::string& out, std::string_view path, std::size_t growth, std::size_t keep) noexcept {
    const std::size_t left = out.capacity() - out.size();
    const std::size_t room = left > keep ? (left - keep) / growth : 0;
    if (path.size() <= room) return path;
    const std::size_t slash = path.rfind('/', room);
    return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

// Grows `s`'s room to `want` at least, by half again of what it had, so that a walk going deeper one directory at a
// time grows it now and then only.
void grow(std::string& s, std::size_t want) {
    if (s.capacity() < want) s.reserve(std::max(want, s.capacity() + s.capacity() / 2));
}

}  // namespace

void SpareFailure::prepare(std::size_t fixed, std::size_t path) {
    if (os_text_.empty()) os_text_ = os_error_text(ENOMEM);
    const std::size_t room = fixed + kTail + os_text_.size() + kDumpGrowth * path;
    if (item_ && message().capacity() >= room && joined_.capacity() >= path && lossy_.capacity() >= kLossyGrowth * path)
        return;
    grow(joined_, path);
    grow(lossy_, kLossyGrowth * path);
    if (item_) {
        grow(message(), room);
        return;
    }
    std::string text;
    text.reserve(room);
    item_.emplace(std::unexpected(dal_traits::Error{dal_traits::TraversalError{
        model_types::AnyError::from(model_types::IoError::from_errno(ENOMEM)), std::move(text)}}));
}

std::string& SpareFailure::message() noexcept { return item_->error().get_if<dal_traits::TraversalError>()->message; }

void SpareFailure::start() noexcept { message().clear(); }

void SpareFailure::raw(std::string_view text) noexcept {
    if (has_room(message(), text.size())) message().append(text);
}

void SpareFailure::lossy(std::string_view path) noexcept {
    lossy_.clear();
    path = fitting(lossy_, fitting(message(), path, kLossyGrowth, kTail + os_text_.size()), kLossyGrowth, 0);
    model_types::utf8_lossy_into(lossy_, path);  // within its room
    raw(lossy_);
}

void SpareFailure::quoted(std::string_view path) noexcept {
    std::string& out = message();
    if (!has_room(out, 2)) return;
    out.push_back('"');
    model_types::dump_escape_path_into(out, fitting(out, path, kDumpGrowth, kTail + os_text_.size()));  // within its room
    out.push_back('"');
}

void SpareFailure::os_text() noexcept { raw(os_text_); }

std::string_view SpareFailure::join(std::string_view dir, std::string_view name) noexcept {
    const bool separator = !dir.empty() && dir.back() != '/';
    if (joined_.capacity() < dir.size() + separator + name.size()) return dir;
    joined_.assign(dir);
    if (separator) joined_.push_back('/');
    joined_.append(name);
    return joined_;
}

dal_traits::EntryItem SpareFailure::take() noexcept {
    dal_traits::EntryItem out = std::move(*item_);
    item_.reset();
    return out;
}

}  // namespace dal_impls::detail
