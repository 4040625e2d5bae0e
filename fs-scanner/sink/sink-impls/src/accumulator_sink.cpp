#include "sink_impls/accumulator_sink.hpp"

#include <new>
#include <optional>

#include "lost_item_line.hpp"
#include "model_types/any_error.hpp"
#include "model_types/console.hpp"
#include "model_types/dump.hpp"
#include "model_types/memory_relief.hpp"

namespace sink_impls::accumulator_sink {

namespace {

using model_types::AnyError;
using model_types::memory_relief::second_try;
using model_types::memory_relief::second_try_or;
using sink_traits::types::AccumulatorClientError;
namespace client = fs_accumulator_client_lib::client;
namespace client_types = fs_accumulator_client_lib::types;
using Sent = client::CallResult<api_models::AccumulateMetadataResponse>;

// Why the scan can't go on when memory does not even come back for the line that stands for an item memory ran
// out for.
constexpr const char* kOutOfMemory = "Out of memory while sending the scan's records";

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

// The object's request, made once more after a wait for memory when memory ran out before the request went out
// whole. Nothing when memory ran out again, or once the request had gone out: the accumulator may have taken it,
// and it is never sent twice.
std::optional<Sent> send_lent(const client::FsAccumulatorClient& accumulator, const model_types::Uuid& permit,
                              fs_scan_models::OnPremAgentScannedObject& object) {
    const auto send = [&]() -> std::optional<Sent> {
        try {
            return accumulator.accumulate_lent_metadata(permit, object);
        } catch (const client::OutOfMemoryAfterSending&) {
            return std::nullopt;
        }
    };
    try {
        return second_try(send);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

// The standard-error line of an object whose delivery failed (a client error, or an HTTP error answer), made
// from the outcome without changing it, so that it can be made again; none for a success.
std::optional<std::string> failure_line(const Sent& sent) {
    if (sent && sent->is_success()) return std::nullopt;
    std::optional<client_types::Error> refusal;
    if (sent) refusal = Sent::value_type(*sent).try_into_raw().error();
    std::string line;
    model_types::DumpWriter writer(line);
    const char* message = sent ? "Bad response when sending out a scanned object" : "Couldn't send out a scanned object";
    writer.debug_struct(AccumulatorClientError::dm_name)
        .field("message", message)
        .field("cause", sent ? *refusal : sent.error())
        .finish();
    line.push_back('\n');
    return line;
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
    detail::LostItemLine lost("Out of memory while sending the record of file ", false);
    second_try_or(kOutOfMemory, [&] { lost.keep_room(); });
    // Register before anything is pulled: a refused registration scans nothing. Memory that runs out for it is
    // waited for and the registration made once more, even when it had gone out whole: the scan can't go on without
    // a permit, and a registration the accumulator took without the scanner learning its permit stays a scan
    // without records.
    auto registered = second_try_or(kOutOfMemory, [&] { return client_.register_new_scan(agent_group_id_, host_info); });
    if (auto failed = failure_of(registered)) {
        return std::unexpected(sink_error(
            failed->first ? "Couldn't register a new scan" : "Bad response when registering a new scan",
            std::move(failed->second)));
    }
    const model_types::Uuid permit = std::move(*registered).try_into_raw()->scan_permit;

    while (auto item = items->next()) {
        // Memory that runs out for an item is waited for, and the item tried once more. When it runs out again,
        // the item gives way to the line that stands for it: an object is then its file's error, written like an
        // error item of the stream, and an error item stays the one error it was.
        const auto give_way = [&] {
            second_try_or(kOutOfMemory, [&] { lost.make(*item); });
            const bool record = item->has_value();
            item.reset();
            model_types::console::write_line(lost.line());
            if (record) count_undelivered.out_of_memory();
        };
        if (!item->has_value()) {
            try {
                const std::string line = second_try([&] { return item->error().to_string() + "\n"; });
                model_types::console::write_line(line);
            } catch (const std::bad_alloc&) {
                give_way();
            }
            continue;
        }
        const std::optional<Sent> sent = send_lent(client_, permit, **item);
        if (!sent) {
            give_way();
            continue;
        }
        std::optional<std::string> failure;
        try {
            failure = second_try([&] { return failure_line(*sent); });
        } catch (const std::bad_alloc&) {
            give_way();
            continue;
        }
        if (failure) {
            model_types::console::write_line(*failure);
            if (count_undelivered) count_undelivered();
        }
    }
    items.reset();

    // The completion report is made once more in the same way: a scan reported complete twice under one permit is
    // still the one completed scan. Once it has been answered with success, nothing more of the sink needs memory.
    auto reported = second_try_or(kOutOfMemory, [&] { return client_.report_scan_completed(permit); });
    if (auto failed = failure_of(reported)) {
        const std::string p = permit.to_string();
        return std::unexpected(sink_error(failed->first ? "Couldn't report a scan id '" + p + "' as complete"
                                                        : "Bad response when reporting scan id '" + p + "' as complete",
                                          std::move(failed->second)));
    }
    return {};
}

}  // namespace sink_impls::accumulator_sink
