/*
 * Makes the line for an item lost to memory in buffers that keep_room reserved beforehand, so make
 * needs no new memory for paths that fit.
 */
#include "lost_item_line.hpp"

#include "model_types/dump.hpp"

namespace sink_impls::detail {

void LostItemLine::keep_room() {
    error_.message.reserve(kRoom);
    // The message again, escaped, and the words around it.
    line_.reserve(kRoom + 64);
}

void LostItemLine::make(const sink_traits::ScanItem& item) {
    // Clearing keeps the capacity that keep_room reserved, so each later line reuses that room.
    line_.clear();
    if (item) {
        error_.message.assign(record_words_);
        model_types::dump_to(error_.message, item->file_info().file_path);
    } else {
        error_.message.assign("Out of memory while writing an error item");
    }
    if (as_item_) line_.append("Err(");
    model_types::dump_to(line_, error_);
    if (as_item_) line_.push_back(')');
    line_.push_back('\n');
}

}  // namespace sink_impls::detail
