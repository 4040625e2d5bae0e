#include "scanner_main/scanner_main.hpp"

#include <csignal>
#include <cstdio>
#include <optional>
#include <utility>

#include "cli_common/cli_scanner.hpp"
#include "cli_configs/config_file.hpp"
#include "cli_configs/parse_cmdline_and_merge.hpp"
#include "model_types/console.hpp"
#include "model_types/dump.hpp"
#include "model_types/io_error.hpp"
#include "model_types/text.hpp"
#include "model_types/thread_guard.hpp"
#include "scanner_core_common_impls/content_readers/local_file_readers.hpp"
#include "scanner_core_common_impls/openssl_allocation_watch.hpp"
#include "scanner_core_common_impls/openssl_set_up.hpp"
#include "scanner_core_posix_impls/local_file_readers.hpp"
#include "scanner_core_posix_impls/permissions.hpp"
#include "scanner_main/heap_ceiling.hpp"
#include "scanner_main/local_machine_fetcher.hpp"
#include "scanner_main/process_memory.hpp"
#include "scanner_main/runtime.hpp"

namespace scanner_main {
namespace {

void write_stdout(std::string_view text) {
    // Through stdio, so it stays in order with everything else written there.
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    std::clearerr(stdout);
}

}  // namespace

std::string final_error_line(std::string_view text) { return "Error: " + model_types::dump_quoted(text) + "\n"; }

std::string final_lines(const cli_common::cli_scanner::ScanFailure& failure) {
    if (!failure.unwritten_records) return final_error_line(failure.text);
    if (failure.unwritten_records->kind() == model_types::IoErrorKind::BrokenPipe) return {};
    return "Error writing the scan's records to standard output: " + failure.unwritten_records->to_string() + "\n";
}

std::string runtime_failure_line(int os_error) {
    return "Failed building the Runtime: " + model_types::dump(model_types::IoError::from_errno(os_error)) + "\n";
}

std::unique_ptr<scanner_core_traits::ContentReader> make_content_reader(const std::filesystem::path& path) {
    using scanner_core_posix_impls::PosixUncachedFileReader;
    return std::make_unique<scanner_core_common_impls::CachedFileReader<PosixUncachedFileReader>>(
        PosixUncachedFileReader(path));
}

std::unique_ptr<scanner_core_traits::ContentReader> make_entry_reader(const dal_traits::FsEntry& entry) {
    using scanner_core_posix_impls::PosixUncachedFileReader;
    return std::make_unique<scanner_core_common_impls::CachedFileReader<PosixUncachedFileReader>>(
        PosixUncachedFileReader(entry));
}

std::expected<void, cli_common::cli_scanner::ScanFailure> main_body(const cli_configs::ProcessArgs& args) {
    return main_body(args, scan_pipeline::local_fs_pipeline::PipelineOptions{});
}

std::expected<void, cli_common::cli_scanner::ScanFailure> main_body(
    const cli_configs::ProcessArgs& args, const scan_pipeline::local_fs_pipeline::PipelineOptions& options) {
    // 1. The banner; standard output that does not take it is left to the scan's sink to find out.
    write_stdout("tessaval-fs-scanner starting...\n");

    // 2. The configuration file's path; the first parse of the command line happens here, so help,
    //    version and usage errors end the process now, before any configuration file is touched.
    const std::filesystem::path config_path = cli_configs::resolve_config_file_path(args);
    std::string config_path_text = model_types::path_to_text(config_path);

    // 3-8. Documentation text, parse, path, load or create, merge, optional dump and rewrite.
    auto config = cli_configs::parse_cmdline_and_merge_with_loaded_configs(args);
    if (!config) return std::unexpected("Error while merging configs & cmd line args: " + config.error().to_string());

    // 9. The scan learns where its configuration file is (for the dead-letter list).
    config->config_file_path = std::move(config_path_text);

    // 10. The local host.
    auto host = LocalMachineFetcher{}.fetch_host_info();
    if (!host) return std::unexpected("Error while fetching host machine info: " + host.error().to_string());

    // 11-12. The scan; its metrics are not needed any more.
    auto metrics = cli_common::cli_scanner::scan(std::move(*config), std::move(*host), &make_entry_reader, options);
    if (!metrics) return std::unexpected(std::move(metrics.error()));
    return {};
}

int main(int argc, char** argv) { return main(argc, argv, scan_pipeline::local_fs_pipeline::PipelineOptions{}); }

int main(int argc, char** argv, const scan_pipeline::local_fs_pipeline::PipelineOptions& options) {
    // Before any other thread is started: the malloc arenas, the threads' stacks, the heap ceiling.
    set_up_process_memory();
    // Before anything has had OpenSSL allocate: an allocation OpenSSL could not make must count as memory
    // that ran out, not as a certificate or key that failed to parse. OpenSSL's allocations count against the
    // heap ceiling.
    scanner_core_common_impls::install_openssl_allocation_watch(heap_ceiling::allocation_functions());
    // What OpenSSL and the C library's name service set up once, at their first use, is set up now, while memory
    // is there. Neither gets over running out of it during that set-up: OpenSSL would read no certificate or key
    // after it, and glibc would end the process at the first record's owner.
    if (!scanner_core_common_impls::set_up_openssl() || !scanner_core_posix_impls::set_up_name_lookups()) {
        model_types::console::write_line(
            final_error_line("Out of memory while setting up OpenSSL or the look-up of user and group names"));
        return 1;
    }
    // A write to a closed pipe must fail with EPIPE, not end the process.
    std::signal(SIGPIPE, SIG_IGN);

    auto runtime = Runtime::build();
    if (!runtime) {
        model_types::console::write_line(runtime_failure_line(runtime.error()));
        return 101;
    }

    const auto args = cli_configs::ProcessArgs::from_main(argc, argv);
    // The scan's own thread, like every other it starts, ends the scan as failed rather than abort on an exception
    // it can't go on after (memory that runs out between files, say).
    std::optional<std::expected<void, cli_common::cli_scanner::ScanFailure>> outcome;
    model_types::run_guarded("main", [&] { outcome.emplace((*runtime)->block_on([&] { return main_body(args, options); })); });
    auto& result = *outcome;
    std::fflush(stdout);
    // Tasks still running are dropped with the process; nothing waits for them.
    (*runtime)->shutdown_background();

    if (result) return 0;
    // A failure to write it is ignored.
    if (const std::string last = final_lines(result.error()); !last.empty()) model_types::console::write_line(last);
    return 1;
}

}  // namespace scanner_main
