#include "cli_common/cli_scanner.hpp"

#include <memory>
#include <new>
#include <string_view>
#include <utility>

#include "dal_impls/async_fs_traversal.hpp"
#include "dal_impls/sync_fs_traversal.hpp"
#include "model_types/any_error.hpp"
#include "model_types/console.hpp"
#include "model_types/memory_relief.hpp"
#include "model_types/text.hpp"
#include "scanner_core_common_impls/box_unleaked.hpp"
#include "scanner_core_common_impls/extractors/extractor_list.hpp"
#include "scanner_core_common_impls/extractors/network_log.hpp"
#include "sink_impls/accumulator_sink.hpp"
#include "sink_impls/stdout_sink.hpp"
#include "vorn_stream_ext/rate_manager_ext.hpp"

namespace cli_common::cli_scanner {

namespace {

using cli_configs::config::DalImpl;
using scanner_core_traits::types::DalError;
using scanner_core_traits::types::Error;
using scanner_core_traits::types::SinkError;
using model_types::memory_relief::second_try_or;

constexpr const char* kStarting = scan_pipeline::local_fs_pipeline::kOutOfMemoryStartingTheScan;
constexpr const char* kOutOfMemoryForTheReport = "Out of memory while making the scan's report";
constexpr std::string_view kReportLostLine =
    "Out of memory while making the scan's report: the scan is complete at the accumulator, without its report here\n";

std::expected<std::unique_ptr<dal_traits::FilesystemTraversal>, Error> make_traversal(
    const std::optional<DalImpl>& dal_impl, const std::vector<std::string>& roots,
    const std::vector<std::string>& exclusions) {
    const DalImpl chosen = dal_impl.value_or(DalImpl::AsyncStatelessFilesystemTraversal);
    std::expected<std::unique_ptr<dal_traits::FilesystemTraversal>, dal_traits::Error> built =
        std::unexpected(dal_traits::Error{dal_traits::DalInstantiationError{std::nullopt, ""}});
    switch (chosen) {
        case DalImpl::SyncStatelessFilesystemTraversal:
            if (auto t = dal_impls::SyncFsTraversalDal::create(roots, exclusions))
                built = std::unique_ptr<dal_traits::FilesystemTraversal>(std::move(*t));
            else
                built = std::unexpected(std::move(t.error()));
            break;
        case DalImpl::AsyncStatelessFilesystemTraversal:
            if (auto t = dal_impls::AsyncFsTraversalDal::create(roots, exclusions))
                built = std::unique_ptr<dal_traits::FilesystemTraversal>(std::move(*t));
            else
                built = std::unexpected(std::move(t.error()));
            break;
        case DalImpl::StatefulFilesystemTraversal:
            return std::unexpected(
                scanner_core_traits::types::misc_error("`StatefulFilesystemTraversal` is not yet implemented"));
        case DalImpl::LongRunnerFsNotify:
            return std::unexpected(scanner_core_traits::types::misc_error("`LongRunnerFsNotify` is not yet implemented"));
    }
    if (!built)
        return std::unexpected(Error{DalError{
            "While scanning roots " + dump_text_list(roots) + " but excluding " + dump_text_list(exclusions),
            std::move(built.error())}});
    return std::move(*built);
}

// A banner, the completion line or the report: nothing of the scan's records, so a write that fails is let go of.
void print(std::string_view text) { model_types::console::write_stdout(text); }

// The write error of a standard-output sink that standard output did not take.
std::optional<model_types::IoError> unwritten_records(const Error& error) {
    const auto* sink = error.get_if<SinkError>();
    const auto* cause = sink ? sink->cause.as<sink_traits::types::Error>() : nullptr;
    const auto* unwritten = cause ? cause->get_if<sink_traits::types::StdoutWriteError>() : nullptr;
    if (!unwritten) return std::nullopt;
    return unwritten->cause;
}

}  // namespace

std::string dump_text_list(const std::vector<std::string>& texts) {
    std::string out = "[";
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i) out += ", ";
        out += model_types::dump_quoted(texts[i]);
    }
    out += "]";
    return out;
}

std::string pace_text(const std::optional<std::uint32_t>& rate) {
    if (!rate) return "a unlimited filesystem traversal speed";
    return "a maximum rate of " + std::to_string(*rate) + (*rate == 1 ? " file per second" : " files per second");
}

std::expected<std::vector<sink_traits::BoxMetadataSink>, Error> sink_factory(
    const cli_configs::config::SinkConfig& sink_config) {
    std::vector<sink_traits::BoxMetadataSink> sinks;
    if (sink_config.send_to_stdout) sinks.push_back(std::make_unique<sink_impls::stdout_sink::StdoutSink>());
    if (sink_config.send_to_local_file)
        print("NOTE: The LocalFileWriter sink is not yet implemented -- not writing to '" +
              *sink_config.send_to_local_file + "'\n");
    if (const auto& acc = sink_config.send_to_accumulator_server) {
        auto sink = sink_impls::accumulator_sink::AccumulatorSink::create(acc->host, acc->port, acc->tls,
                                                                         sink_config.common_options.agent_group_id);
        if (!sink)
            return std::unexpected(
                Error{SinkError{"Error instantiating sink", model_types::AnyError::from(std::move(sink.error()))}});
        sinks.push_back(std::move(*sink));
    }
    return sinks;
}

std::expected<scan_pipeline::metrics::ScanMetrics, ScanFailure> scan(cli_configs::config::ScannerConfig config,
                                                                     fs_scan_models::HostInfo host_info,
                                                                     ReaderFactory reader_factory) {
    return scan(std::move(config), std::move(host_info), std::move(reader_factory),
                scan_pipeline::local_fs_pipeline::PipelineOptions{});
}

std::expected<scan_pipeline::metrics::ScanMetrics, ScanFailure> scan(
    cli_configs::config::ScannerConfig config, fs_scan_models::HostInfo host_info, ReaderFactory reader_factory,
    scan_pipeline::local_fs_pipeline::PipelineOptions options) {
    // 1. The two lists.
    const std::vector<std::string>& roots = config.dal.common_options.included_root_paths;
    const std::vector<std::string>& exclusions = config.dal.common_options.excluded_path_regexes;

    // Memory that runs out in a step before the pipeline starts has the step made once more after a wait for memory:
    // none changes what it is given.
    // 2. The traversal.
    auto traversal = second_try_or(kStarting, [&] { return make_traversal(config.dal.dal_impl, roots, exclusions); });
    if (!traversal) return std::unexpected("Error while scanning the filesystem: " + traversal.error().to_string());

    // 3. The traversal lives until this function returns; everything that borrows it is released first.
    auto [holder, traversal_ref] = scanner_core_common_impls::BoxUnleaked<dal_traits::FilesystemTraversal>::make(
        std::move(*traversal));
    const dal_traits::FilesystemTraversalMetrics& traversal_metrics = traversal_ref.metrics();
    dal_traits::EntryStream paths = second_try_or(kStarting, [&] { return traversal_ref.traverse_entries(); });
    options.walk_watch = traversal_ref.walk_watch();

    // 4. Pacing. A paced stream is never read ahead: the pipeline takes each path at its tick.
    const auto& rate = config.logic.throttling_options.maximum_traversed_files_per_second;
    if (rate && *rate > 0) {
        paths = vorn_stream_ext::throttle_stream(std::move(paths), static_cast<double>(*rate));
        options.read_ahead = {};
    }

    // 5. The extractor list: the file extractors, then the network-log extractor.
    scan_pipeline::Extractors file_extractors =
        second_try_or(kStarting, [] { return scanner_core_common_impls::extractors::make_file_extractor_list(); });
    const scan_pipeline::Extractors network_extractors = second_try_or(kStarting, [] {
        return scan_pipeline::Extractors{
            std::make_shared<scanner_core_common_impls::extractors::network_log::NetworkLogMatchAndExtract>()};
    });

    // 6. The sinks; only the last one built is used.
    auto sinks = second_try_or(kStarting, [&] { return sink_factory(config.sink); });
    if (!sinks) return std::unexpected("Couldn't instantiate a sink: " + sinks.error().to_string());
    if (sinks->empty()) return std::unexpected(std::string("No sinks have been configured"));
    sink_traits::BoxMetadataSink sink = std::move(sinks->back());
    // With the accumulator sink, a scan whose pipeline succeeded has been reported complete and the accumulator
    // answered: it is a completed scan, whatever memory does from here on.
    const bool completed_at_accumulator =
        dynamic_cast<const sink_impls::accumulator_sink::AccumulatorSink*>(sink.get()) != nullptr;
    sinks->pop_back();

    // 7. The banners.
    print(second_try_or(kStarting, [&] {
        return "  ... now scanning " + dump_text_list(roots) + " -- excluding all paths that match " +
               dump_text_list(exclusions) + "\n" + "      at " + pace_text(rate) + "\n";
    }));

    // 8. The extractors chosen by the scan switches.
    const auto& scans = config.logic.enabled_scans;
    const bool file_scan = scans.filesystem_scan_enabled.value_or(true);
    const bool network_scan = scans.network_scan_enabled.value_or(false);
    if (!file_scan && !network_scan)
        return std::unexpected(std::string("Filesystem and Network scans are both disabled, enable one"));
    scan_pipeline::Extractors chosen = second_try_or(kStarting, [&] {
        scan_pipeline::Extractors list;
        if (file_scan) list = file_extractors;
        if (network_scan) list.insert(list.end(), network_extractors.begin(), network_extractors.end());
        return list;
    });

    // 9. The pipeline.
    auto result = scan_pipeline::local_fs_pipeline::perform_local_fs_scan(
        std::move(config.config_file_path), traversal_metrics, std::move(paths), std::move(reader_factory), std::move(chosen),
        std::move(sink), std::move(host_info), std::move(options));
    if (!result) {
        ScanFailure failure("Error in `perform_local_fs_scan()`: " + result.error().to_string());
        failure.unwritten_records = unwritten_records(result.error());
        return std::unexpected(std::move(failure));
    }

    // 11. The end is decided before it is told: the report is made first, as a step memory is waited for and that
    // is made once more (a second failure ends the scan as failed, before anything says it completed), and the
    // copy for the caller takes no memory, so that nothing after the completion line can fail the scan. A scan the
    // accumulator has taken as complete completes without its report when memory does not come back for it: the
    // line that says so is written without memory.
    const scan_pipeline::metrics::ScanMetrics& metrics = **result;
    std::string report;
    try {
        report = model_types::memory_relief::second_try([&] { return metrics.report() + "\n"; });
    } catch (const std::bad_alloc&) {
        if (!completed_at_accumulator) throw model_types::memory_relief::OutOfMemoryAt(kOutOfMemoryForTheReport);
        model_types::console::write_line(kReportLostLine);
    }
    scan_pipeline::metrics::ScanMetrics copy(metrics);
    print("  ... scanning completed!\n\n");
    if (!report.empty()) print(report);
    return copy;
}

}  // namespace cli_common::cli_scanner
