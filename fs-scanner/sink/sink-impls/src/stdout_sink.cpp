#include "sink_impls/stdout_sink.hpp"

#include <cerrno>

#include "model_types/dump.hpp"
#include "model_types/console.hpp"

namespace sink_impls::stdout_sink {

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
    fs_scan_models::HostInfo host_info, sink_traits::ItemStream items, const sink_traits::CountUndelivered&) const {
    auto gone = [] { return errno == EPIPE; };
    if (!model_types::console::write_stdout(host_header(host_info)) && gone()) return {};
    while (auto item = items->next()) {
        if (!model_types::console::write_stdout(item_line(*item)) && gone()) return {};
    }
    return {};
}

}  // namespace sink_impls::stdout_sink
