#include "sink_impls/stdout_sink.hpp"

#include <cerrno>
#include <mutex>
#include <new>

#include "model_types/dump.hpp"
#include "model_types/console.hpp"

namespace sink_impls::stdout_sink {

namespace {

// A line longer than this is written in parts, each at the end of a list entry, so that the line of a file of a
// million certificates never stands whole in memory.
constexpr std::size_t kWriteAt = 64 * 1024;

bool pipe_closed() { return errno == EPIPE; }

// Writes the parts of one line, with the console lock held: nothing else comes between them.
class LinePart final : public model_types::DumpSpill {
public:
    void spill(std::string& out) override {
        if (!failed_ && !model_types::console::write_stdout_locked(out)) {
            failed_ = true;
            gone_ = pipe_closed();
        }
        written_ = true;
        out.clear();
    }
    // Some of the line has been handed out.
    bool written() const { return written_; }
    // Standard output is a closed pipe.
    bool gone() const { return gone_; }

private:
    bool written_ = false;
    bool failed_ = false;
    bool gone_ = false;
};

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
    if (!model_types::console::write_stdout(host_header(host_info)) && pipe_closed()) return {};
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
        if (line.gone()) return {};
        if (buffer.capacity() > 4 * kWriteAt) std::string().swap(buffer);
    }
    return {};
}

}  // namespace sink_impls::stdout_sink
