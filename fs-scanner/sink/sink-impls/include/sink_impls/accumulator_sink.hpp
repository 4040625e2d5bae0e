#pragma once
// AccumulatorSink: delivers a scan to the accumulator service.
//
// consume_scanned_metadata registers the scan (agent group id and host) before it pulls anything, so a
// failed registration ends the call with an error and nothing is scanned; then it sends each scanned
// object as it arrives, one request at a time, writing one line on standard error for each error item
// and for each object whose delivery failed (and carrying on; each such object is counted as
// undelivered); at the end it reports the scan completed.
//
// An object that memory runs out for while it is made into its request, sent, or its answer read, is waited for
// (the scan lets go of what it read ahead) and tried once more, but never sent twice: the object is only lent to
// the client, and its request is made again only when memory ran out before it had gone out whole (a body cut
// short on the way can't be taken); once it has, only the answer is read again. When memory runs out on the second
// try too (of the request, or of its answer), the object gives, on standard error, the line of an error item for
// its file
// ("MiscError { message: \"Out of memory while sending the record of file \\\"<path>\\\"\" }"), counted with
// `out_of_memory` (the accumulator may hold a record so named). The line of an error item or of a failed delivery
// that memory runs out for is made once more too; an error item's then gives way to
// "MiscError { message: \"Out of memory while writing an error item\" }", not counted again. Memory that runs out
// in libcurl is memory that runs out like any other (the client's calls throw std::bad_alloc for it).
//
// The registration and the completion report are made once more in the same way, even when memory ran out after
// they had gone out whole: the scan can't go on without its permit (the accumulator keeps at most a scan without
// records for a registration whose answer was lost), and a scan reported complete twice under its permit is the
// one completed scan. When memory runs out for them on the second try too, the call ends with
// model_types::memory_relief::OutOfMemoryAt("Out of memory while sending the scan's records").
//
// Built by the scan command from the accumulator settings:
//   auto sink = sink_impls::accumulator_sink::AccumulatorSink::create(cfg.host, cfg.port, cfg.tls,
//                                                                    common_options.agent_group_id);
//   if (!sink) return "Couldn't instantiate a sink: " + ...dump of sink.error()...;
//   sink_traits::BoxMetadataSink boxed = std::move(*sink);

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "fs_accumulator_client_lib/client.hpp"
#include "model_types/uuid.hpp"
#include "sink_impls/tls_config.hpp"
#include "sink_traits/metadata_sink.hpp"

namespace sink_impls::accumulator_sink {

class AccumulatorSink final : public sink_traits::MetadataSink {
public:
    // Gets the process-wide HTTP client (HTTPS with `tls`, plain HTTP without) and makes the sink for
    // "http(s)://" + host + ":" + port; the host goes into the URL as given (an IPv6 address needs its
    // brackets). Fails with AccumulatorClientError "Couldn't instantiate the `AccumulatorSink`".
    static std::expected<std::unique_ptr<AccumulatorSink>, sink_traits::types::Error> create(
        const std::string& host, std::uint16_t port, const std::optional<types::TlsConfig>& tls,
        model_types::Uuid agent_group_id);

    // A sink over a given HTTP client and base URL.
    AccumulatorSink(std::string base_url, std::shared_ptr<fs_accumulator_client_lib::http::HttpClient> http_client,
                    model_types::Uuid agent_group_id);

    std::expected<void, sink_traits::types::Error> consume_scanned_metadata(
        fs_scan_models::HostInfo host_info, sink_traits::ItemStream items,
        const sink_traits::CountUndelivered& count_undelivered) const override;

    const fs_accumulator_client_lib::client::FsAccumulatorClient& client() const { return client_; }
    const model_types::Uuid& agent_group_id() const { return agent_group_id_; }

private:
    fs_accumulator_client_lib::client::FsAccumulatorClient client_;
    model_types::Uuid agent_group_id_;
};

}  // namespace sink_impls::accumulator_sink
