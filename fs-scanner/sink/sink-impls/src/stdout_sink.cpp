#include "sink_impls/stdout_sink.hpp"

#include <cerrno>
#include <mutex>
#include <new>
#include <optional>

#include "lost_item_line.hpp"
#include "model_types/console.hpp"
#include "model_types/dump.hpp"
#include "model_types/io_error.hpp"
#include "model_types/memory_relief.hpp"

namespace sink_impls::stdout_sink {

namespace {

using model_types::memory_relief::second_try;
using model_types::memory_relief::second_try_or;

// A line longer than this is written in parts, each at the end of a list entry, so that the line of a file of a
// million certificates never stands whole in memory.
constexpr std::size_t kWriteAt = 64 * 1024;

// Why the scan can't go on when memory does not even come back for the few bytes the sink writes beside the
// records (the host header, the line that stands for an item memory ran out for).
constexpr const char* kOutOfMemory = "Out of memory while writing the scan's records";

// Writes the parts of one item's line as they are made, the console lock held by the caller. A try that memory
// cut short is made again from the start: the item's dump is the same bytes every time, and what an earlier try
// wrote already is passed over, so that no byte of the line goes out twice. After a part that standard output did
// not take, nothing more is written.
class LinePart final : public model_types::DumpSpill {
public:
    // A try of the line begins: its parts start again at the line's first byte.
    void start_try() { made_ = 0; }

    void spill(std::string& out) override {
        const std::size_t end = made_ + out.size();
        // Of this part, what earlier tries wrote is passed over (out_ is never behind made_ here) and the rest
        // goes out.
        if (!failed_ && end > out_) {
            write(std::string_view(out).substr(out_ - made_));
            if (!failed_) out_ = end;
        }
        made_ = end;
        out.clear();
    }

    // Writes text after the line's parts (nothing once standard output failed).
    void write(std::string_view text) {
        if (failed_ || model_types::console::write_stdout_locked(text)) return;
        failed_ = true;
        error_ = errno;
    }

    // Some of the line has gone out.
    bool written() const { return out_ > 0; }
    // Why standard output did not take a part, once it didn't.
    std::optional<model_types::IoError> failure() const {
        if (!failed_) return std::nullopt;
        return model_types::IoError::from_errno(error_);
    }

private:
    std::size_t made_ = 0;  // of this try's line: the bytes handed to spill so far
    std::size_t out_ = 0;   // of the line: the bytes gone out, over every try
    bool failed_ = false;
    int error_ = 0;
};

std::unexpected<sink_traits::types::Error> write_failed(model_types::IoError cause) {
    return std::unexpected(sink_traits::types::Error{sink_traits::types::StdoutWriteError{std::move(cause)}});
}

}  // namespace

std::string host_header(const fs_scan_models::HostInfo& host_info) {
    std::string out = "Hostname: ";
    model_types::dump_to(out, host_info.hostname);
    out += "\nnon-local IPs: ";
    model_types::dump_to(out, host_info.ips);
    out += "\nMachine id: ";
    out += host_info.id;
    out += "\nOS Version: ";
    out += host_info.os_string;
    out += "\n\n";
    return out;
}

std::string item_line(const sink_traits::ScanItem& item) {
    std::string line = model_types::dump(item);
    line.push_back('\n');
    return line;
}

std::expected<void, sink_traits::types::Error> StdoutSink::consume_scanned_metadata(
    fs_scan_models::HostInfo host_info, sink_traits::ItemStream items, const sink_traits::CountUndelivered& count) const {
    if (!model_types::console::write_stdout(second_try_or(kOutOfMemory, [&] { return host_header(host_info); })))
        return write_failed(model_types::IoError::last_os_error());
    std::string buffer;
    detail::LostItemLine lost("Out of memory while writing the record of file ", true);
    second_try_or(kOutOfMemory, [&] { lost.keep_room(); });
    while (auto item = items->next()) {
        LinePart line;
        // One try of the item's line, under the console lock. What it made is let go of before memory is waited
        // for, and the lock too: the wait may take a while, and nothing of the line can come between its parts,
        // as the scan's records are written by this thread alone.
        const auto write_line = [&] {
            std::lock_guard guard(model_types::console::console_lock());
            line.start_try();
            try {
                buffer.clear();
                model_types::DumpWriter writer(buffer, false, line, kWriteAt);
                writer.value(*item);
                buffer.push_back('\n');
                line.spill(buffer);
            } catch (const std::bad_alloc&) {
                std::string().swap(buffer);
                throw;
            }
        };
        try {
            second_try(write_line);
        } catch (const std::bad_alloc&) {
            // Tried once more, and memory ran out again: the item gives way to the line that stands for it (after a
            // line feed that ends the part of its own line already out, if any).
            second_try_or(kOutOfMemory, [&] { lost.make(*item); });
            const bool record = item->has_value();
            item.reset();
            std::lock_guard guard(model_types::console::console_lock());
            if (line.written()) line.write("\n");
            line.write(lost.line());
            if (record) count.out_of_memory();
        }
        // The first record standard output does not take ends the scan: nothing after it can be delivered.
        if (auto failure = line.failure()) return write_failed(std::move(*failure));
        if (buffer.capacity() > 4 * kWriteAt) std::string().swap(buffer);
    }
    return {};
}

}  // namespace sink_impls::stdout_sink
