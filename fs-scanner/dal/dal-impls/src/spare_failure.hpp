#pragma once
// The error item of a walk's step that memory ran out for twice, made ahead of need: once memory has run out,
// nothing more may be had, so the item (its cause, the system's "out of memory" error, and the room for its
// message) is made while there is memory, and grown, while there is, to fit the longest path the walk may have
// to name next. Writing the message into it then takes no memory, and handing it out neither.

#include <cstddef>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "dal_traits/dal_traits.hpp"
#include "model_types/memory_relief.hpp"

namespace dal_impls::detail {

// The line a walk ends the scan with when memory has run out for a step and for the item that would name it.
inline constexpr const char* kWalkOutOfMemory = "Out of memory while walking the file system";

class SpareFailure {
public:
    // Ready, with room for a message of `fixed` bytes besides a path of `path` bytes in any of its forms (as it
    // is, its lossy text, its dump form). Allocates; leaves the spare as it was when memory runs out for that.
    void prepare(std::size_t fixed, std::size_t path);
    bool ready() const noexcept { return item_.has_value(); }

    // The message, written anew within the room prepared; a piece that would need more is left out.
    void start() noexcept;
    void raw(std::string_view text) noexcept;
    // The path's lossy text (each invalid sequence as U+FFFD).
    void lossy(std::string_view path) noexcept;
    // The path in its dump form (in double quotes, with escapes; invalid bytes as \xHH).
    void quoted(std::string_view path) noexcept;
    // The system's text of the error: "Cannot allocate memory (os error 12)".
    void os_text() noexcept;
    // `dir` joined with `name` as the walk joins them, held in a room of the spare's own until the next call;
    // `dir` alone when the name has no room there.
    std::string_view join(std::string_view dir, std::string_view name) noexcept;

    // The item; prepare() makes the next one.
    dal_traits::EntryItem take() noexcept;

private:
    std::string& message() noexcept;

    std::optional<dal_traits::EntryItem> item_;
    std::string os_text_;
    std::string joined_;
    std::string lossy_;
};

// The fixed part of a message that names a path (besides the root, and the path itself).
inline constexpr std::size_t kMessageRoom = 96;

// The spare item ready, when memory allows, for naming a path of `path` bytes; without it when not.
inline void prepare_spare(SpareFailure& spare, std::size_t fixed, std::size_t path) noexcept {
    try {
        model_types::memory_relief::second_try([&] { spare.prepare(fixed, path); });
    } catch (const std::bad_alloc&) {
        // Made again at the next item.
    }
}

}  // namespace dal_impls::detail
