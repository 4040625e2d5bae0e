#pragma once
// The line that stands for an item a sink could not write or send for want of memory, even once more: an error
// of the item's file,
//   MiscError { message: "Out of memory while writing the record of file \"<path>\"" }
// (the words before the path are the sink's own), or, for an error item, the same line every time,
//   MiscError { message: "Out of memory while writing an error item" }
// It is made only then, when memory has run out, into room kept for it from the start: the line of a path of up to
// a few KiB takes no memory of its own.

#include <cstddef>
#include <string>
#include <string_view>

#include "scanner_core_traits/types/error.hpp"
#include "sink_traits/metadata_sink.hpp"

namespace sink_impls::detail {

class LostItemLine {
public:
    // `record_words`: what the message says before a record's path (a text of static storage). `as_item`: the
    // line is the item's own form, "Err(...)", not the error's alone.
    LostItemLine(std::string_view record_words, bool as_item) : record_words_(record_words), as_item_(as_item) {}

    // Keeps the room for the line. Throws std::bad_alloc.
    void keep_room();
    // Makes the line that stands for `item`, in the room kept unless it needs more. When it throws std::bad_alloc,
    // what it left is no line.
    void make(const sink_traits::ScanItem& item);
    // The line last made, with its line feed.
    std::string_view line() const { return line_; }

private:
    static constexpr std::size_t kRoom = 4096;

    std::string_view record_words_;
    bool as_item_;
    scanner_core_traits::types::MiscError error_;
    std::string line_;
};

}  // namespace sink_impls::detail
