#include "sink_impls/stdout_sink.hpp"

#include <cerrno>
#include <mutex>
#include <new>
#include <optional>

#include "model_types/dump.hpp"
#include "model_types/console.hpp"
#include "model_types/io_error.hpp"

namespace sink_impls::stdout_sink {

namespace {

// A line longer than this is written in parts, each at the end of a list entry, so that the line of a file of a
// million certificates never stands whole in memory.
constexpr std::size_t kWriteAt = 64 * 1024;

// Writes the parts of one line, with the console lock held: nothing else comes between them. After a part that
// standard output did not take, nothing more is written.
class LinePart final : public model_types::DumpSpill {
public:
    void spill(std::string& out) override {
        if (!failed_ && !model_types::console::write_stdout_locked(out)) {
            failed_ = true;
            error_ = errno;
        }
        written_ = true;
        out.clear();
    }
    // Some of the line has been handed out.
    bool written() const { return written_; }
    // Why standard output did not take a part, once it didn't.
    std::optional<model_types::IoError> failure() const {
        if (!failed_) return std::nullopt;
        return model_types::IoError::from_errno(error_);
    }

private:
    bool written_ = false;
    bool failed_ = false;
    int error_ = 0;
};

std::unexpected<sink_traits::types::Error> write_failed(model_types::IoError cause) {
    return std::unexpected(sink_traits::types::Error{sink_traits::types::StdoutWriteError{std::move(cause)}});
}

// What stands in the line of an item that memory ran out for while it was written.
std::string out_of_memory_line(const sink_traits::ScanItem& item) {
    std::string message = "Out of memory while writing the record of file ";
    if (item) {
        model_types::dump_to(message, item->file_info().file_path);
    } else {
        message = "Out of memory while writing an error item";
    }
    return item_line(sink_traits::ScanItem(std::unexpected(scanner_core_traits::types::misc_error(std::move(message)))));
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
    if (!model_types::console::write_stdout(host_header(host_info)))
        return write_failed(model_types::IoError::last_os_error());
    std::string buffer;
    while (auto item = items->next()) {
        std::lock_guard guard(model_types::console::console_lock());
        LinePart line;
        try {
            buffer.clear();
            model_types::DumpWriter writer(buffer, false, line, kWriteAt);
            writer.value(*item);
            buffer.push_back('\n');
            line.spill(buffer);
        } catch (const std::bad_alloc&) {
            // The file's error: its record gives way to an error line (after the part already out, ended).
            std::string().swap(buffer);
            if (line.written()) line.spill(buffer = "\n");
            std::string replacement = out_of_memory_line(*item);
            item.reset();
            line.spill(replacement);
            count.out_of_memory();
        }
        // The first record standard output does not take ends the scan: nothing after it can be delivered.
        if (auto failure = line.failure()) return write_failed(std::move(*failure));
        if (buffer.capacity() > 4 * kWriteAt) std::string().swap(buffer);
    }
    return {};
}

}  // namespace sink_impls::stdout_sink
