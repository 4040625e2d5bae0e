#include "sink_impls/accumulator_sink.hpp"

#include <new>
#include <optional>

#include "model_types/any_error.hpp"
#include "model_types/console.hpp"
#include "model_types/dump.hpp"

namespace sink_impls::accumulator_sink {

namespace {

using model_types::AnyError;
using sink_traits::types::AccumulatorClientError;
namespace client_types = fs_accumulator_client_lib::types;

sink_traits::types::Error sink_error(std::string message, client_types::Error cause) {
    return AccumulatorClientError{std::move(message), AnyError::from(std::move(cause))};
}

// The client error of a call, or the RequestError of its HTTP error answer; nothing for a success.
template <class Result>
std::optional<std::pair<bool, client_types::Error>> failure_of(Result&& result) {
    if (!result) return std::pair{true, std::move(result.error())};
    if (result->is_success()) return std::nullopt;
    return std::pair{false, std::move(*result).try_into_raw().error()};
}

void report_item_failure(std::string message, client_types::Error cause) {
    std::string line = model_types::dump(sink_error(std::move(message), std::move(cause)));
    line.push_back('\n');
    model_types::console::write_line(line);
}

}  // namespace

AccumulatorSink::AccumulatorSink(std::string base_url,
                                 std::shared_ptr<fs_accumulator_client_lib::http::HttpClient> http_client,
                                 model_types::Uuid agent_group_id)
    : client_(std::move(base_url), std::move(http_client)), agent_group_id_(agent_group_id) {}

std::expected<std::unique_ptr<AccumulatorSink>, sink_traits::types::Error> AccumulatorSink::create(
    const std::string& host, std::uint16_t port, const std::optional<types::TlsConfig>& tls,
    model_types::Uuid agent_group_id) {
    const std::string port_text = std::to_string(port);
    std::string base_url;
    std::string construction;
    std::expected<std::shared_ptr<fs_accumulator_client_lib::http::HttpClient>, std::string> http;
    if (tls) {
        http = fs_accumulator_client_lib::client::get_http_client(true, tls->ca_file, tls->identity_file);
        base_url = "https://" + host + ":" + port_text;
        construction = "Error instantiating HTTPS client for '" + host + "':" + port_text + ", ca_pem_path: '" +
                       tls->ca_file + "', client_identity_pem_path: '" + tls->identity_file + "'";
    } else {
        http = fs_accumulator_client_lib::client::get_http_client(false, "", "");
        base_url = "http://" + host + ":" + port_text;
        construction = "Error instantiating HTTP client for '" + host + "':" + port_text;
    }
    if (!http) {
        return std::unexpected(sink_error("Couldn't instantiate the `AccumulatorSink`",
                                          client_types::HttpClientError{construction, AnyError(http.error())}));
    }
    return std::make_unique<AccumulatorSink>(std::move(base_url), std::move(*http), agent_group_id);
}

std::expected<void, sink_traits::types::Error> AccumulatorSink::consume_scanned_metadata(
    fs_scan_models::HostInfo host_info, sink_traits::ItemStream items,
    const sink_traits::CountUndelivered& count_undelivered) const {
    // Register before anything is pulled: a refused registration scans nothing.
    auto registered = client_.register_new_scan(agent_group_id_, std::move(host_info));
    if (auto failed = failure_of(registered)) {
        return std::unexpected(sink_error(
            failed->first ? "Couldn't register a new scan" : "Bad response when registering a new scan",
            std::move(failed->second)));
    }
    const model_types::Uuid permit = std::move(*registered).try_into_raw()->scan_permit;

    while (auto item = items->next()) {
        if (!item->has_value()) {
            model_types::console::write_line(item->error().to_string() + "\n");
            continue;
        }
        // Memory that runs out while the object is made into its request is that file's error, written in the
        // object's place like an error item of the stream.
        std::string path = (*item)->file_info().file_path;
        std::optional<decltype(client_.accumulate_metadata(permit, std::move(**item)))> sent;
        try {
            sent.emplace(client_.accumulate_metadata(permit, std::move(**item)));
        } catch (const std::bad_alloc&) {
            item.reset();
            model_types::console::write_line(
                scanner_core_traits::types::misc_error("Out of memory while sending the record of file " +
                                                       model_types::dump(path))
                    .to_string() +
                "\n");
            count_undelivered.out_of_memory();
            continue;
        }
        if (auto failed = failure_of(*sent)) {
            report_item_failure(failed->first ? "Couldn't send out a scanned object"
                                              : "Bad response when sending out a scanned object",
                                std::move(failed->second));
            if (count_undelivered) count_undelivered();
        }
    }
    items.reset();

    auto reported = client_.report_scan_completed(permit);
    if (auto failed = failure_of(reported)) {
        const std::string p = permit.to_string();
        return std::unexpected(sink_error(failed->first ? "Couldn't report a scan id '" + p + "' as complete"
                                                        : "Bad response when reporting scan id '" + p + "' as complete",
                                          std::move(failed->second)));
    }
    return {};
}

}  // namespace sink_impls::accumulator_sink
