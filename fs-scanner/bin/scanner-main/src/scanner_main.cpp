#include "scanner_main/scanner_main.hpp"

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <csignal>
#include <cstdio>
#include <new>
#include <utility>

#include "cli_common/cli_scanner.hpp"
#include "cli_configs/config_file.hpp"
#include "cli_configs/parse_cmdline_and_merge.hpp"
#include "fs_accumulator_client_lib/http_client.hpp"
#include "model_types/console.hpp"
#include "model_types/dump.hpp"
#include "model_types/io_error.hpp"
#include "model_types/memory_relief.hpp"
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
#include "scanner_main/unwinding.hpp"

namespace scanner_main {
namespace {

using model_types::memory_relief::at_step;
using model_types::memory_relief::OutOfMemoryAt;
using model_types::memory_relief::second_try_or;

// The step at which memory ran out for good, as the program's last line says it.
constexpr const char* kFindingTheLimits = "Out of memory while finding the memory limits";
constexpr const char* kSettingUpOpenssl = "Out of memory while setting up OpenSSL";
constexpr const char* kSettingUpNameLookups = "Out of memory while setting up the look-up of user and group names";
constexpr const char* kBuildingTheRuntime = "Out of memory while building the runtime";
constexpr const char* kReadingTheArguments = "Out of memory while reading the command line";
constexpr const char* kFindingTheConfiguration = "Out of memory while finding the configuration file";
constexpr const char* kDescribingTheHost = "Out of memory while fetching host machine info";
constexpr const char* kScanning = "Out of memory while scanning";
constexpr const char* kTellingTheError = "Out of memory while writing the error that ends the program";

// A size as the line below says it: in MiB when it is whole MiB, else in KiB or bytes. Written into `out`.
std::string_view size_text(std::uint64_t bytes, char (&out)[32]) noexcept {
    constexpr std::uint64_t KiB = 1024;
    const char* unit = " bytes";
    if (bytes % (KiB * KiB) == 0) {
        bytes /= KiB * KiB;
        unit = " MiB";
    } else if (bytes % KiB == 0) {
        bytes /= KiB;
        unit = " KiB";
    }
    const auto [end, error] = std::to_chars(out, out + 20, bytes);
    const std::size_t digits = static_cast<std::size_t>(end - out);
    const std::string_view suffix(unit);
    suffix.copy(out + digits, suffix.size());
    return {out, digits + suffix.size()};
}

// The program's last line under a cgroup limit too small for a scan, made without memory.
void write_limit_too_small(const LimitTooSmall& too_small) noexcept {
    char limit[32];
    char least[32];
    (void)model_types::console::write_error_line({"The memory limit of ", size_text(too_small.limit, limit),
                                                  " is below the ", size_text(too_small.least, least),
                                                  " the scan needs"});
}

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
    const std::filesystem::path config_path =
        second_try_or(kFindingTheConfiguration, [&] { return cli_configs::resolve_config_file_path(args); });
    std::string config_path_text =
        second_try_or(kFindingTheConfiguration, [&] { return model_types::path_to_text(config_path); });

    // 3-8. Documentation text, parse, path, load or create, merge, optional dump and rewrite (each step names
    //      itself when memory runs out in it).
    auto config = cli_configs::parse_cmdline_and_merge_with_loaded_configs(args);
    if (!config)
        return std::unexpected(second_try_or(kTellingTheError, [&] {
            return "Error while merging configs & cmd line args: " + config.error().to_string();
        }));

    // 9. The scan learns where its configuration file is (for the dead-letter list).
    config->config_file_path = std::move(config_path_text);

    // 10. The local host.
    auto host = second_try_or(kDescribingTheHost, [] { return LocalMachineFetcher{}.fetch_host_info(); });
    if (!host)
        return std::unexpected(second_try_or(kTellingTheError, [&] {
            return "Error while fetching host machine info: " + host.error().to_string();
        }));

    // 11-12. The scan; its metrics are not needed any more. It can't be made again once it has begun: memory that
    //        runs out for good in it ends the program where it did.
    auto metrics = at_step(kScanning, [&] {
        return cli_common::cli_scanner::scan(std::move(*config), std::move(*host), &make_entry_reader, options);
    });
    if (!metrics) return std::unexpected(std::move(metrics.error()));
    return {};
}

int main(int argc, char** argv) { return main(argc, argv, scan_pipeline::local_fs_pipeline::PipelineOptions{}); }

namespace {

// Stops the runtime's workers without waiting for them, however the program ends.
struct BackgroundShutdown {
    Runtime& runtime;
    ~BackgroundShutdown() { runtime.shutdown_background(); }
};

int run_program(int argc, char** argv, const scan_pipeline::local_fs_pipeline::PipelineOptions& options) {
    // A write to a closed pipe must fail with EPIPE, and one past the file size limit with EFBIG, not end the
    // process: either is the write's error, and the program tells it.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    // Before any allocation can fail: an exception through the C library's own functions never needs memory then.
    set_up_unwinding();
    // Before any other thread is started: the malloc arenas, the threads' stacks, the heap ceiling, what the scan
    // may start. Under a limit too small for a scan, nothing more is started.
    if (const auto too_small = second_try_or(kFindingTheLimits, [] { return set_up_process_memory(); })) {
        write_limit_too_small(*too_small);
        return 1;
    }
    // Before anything has had OpenSSL allocate: an allocation OpenSSL could not make must count as memory
    // that ran out, not as a certificate or key that failed to parse. OpenSSL's allocations count against the
    // heap ceiling.
    scanner_core_common_impls::install_openssl_allocation_watch(heap_ceiling::allocation_functions());
    // libcurl's too, before the accumulator's client is built: they count against the heap ceiling, and one that
    // fails, libcurl's or OpenSSL's in a TLS transfer, is memory that ran out, which the accumulator sink waits for
    // as for any other.
    fs_accumulator_client_lib::http::use_allocation_functions(heap_ceiling::allocation_functions(),
                                                              scanner_core_common_impls::openssl_allocation_failures);
    // What OpenSSL and the C library's name service set up once, at their first use, is set up now, while memory
    // is there. Neither gets over running out of it during that set-up: OpenSSL would read no certificate or key
    // after it (nothing of OpenSSL is called after a set-up that failed), and glibc would end the process at the
    // first record's owner.
    if (!scanner_core_common_impls::set_up_openssl()) throw OutOfMemoryAt(kSettingUpOpenssl);
    if (!scanner_core_posix_impls::set_up_name_lookups()) throw OutOfMemoryAt(kSettingUpNameLookups);

    const auto build_runtime = [] { return second_try_or(kBuildingTheRuntime, [] { return Runtime::build(); }); };
    auto runtime = build_runtime();
    if (!runtime && runtime.error() == EAGAIN) {
        // The system had no room for a thread (memory, or the limit of processes and threads): asked once more,
        // after a wait for memory.
        model_types::memory_relief::wait_for_memory();
        runtime = build_runtime();
    }
    if (!runtime) {
        model_types::console::write_line(
            second_try_or(kBuildingTheRuntime, [&] { return runtime_failure_line(runtime.error()); }));
        return 101;
    }
    // Tasks still running are dropped with the process; nothing waits for them.
    const BackgroundShutdown stop_workers{**runtime};

    const auto args =
        second_try_or(kReadingTheArguments, [&] { return cli_configs::ProcessArgs::from_main(argc, argv); });
    auto result = (*runtime)->block_on([&] { return main_body(args, options); });
    std::fflush(stdout);

    if (result) return 0;
    // A failure to write it is ignored.
    const std::string last = second_try_or(kTellingTheError, [&] { return final_lines(result.error()); });
    if (!last.empty()) model_types::console::write_line(last);
    return 1;
}

}  // namespace

int main(int argc, char** argv, const scan_pipeline::local_fs_pipeline::PipelineOptions& options) {
    int status = 1;
    const char* out_of_memory = nullptr;
    // The program's own thread, like every other the scan starts, ends the scan as failed rather than abort on an
    // exception it can't go on after. Memory that runs out for good ends it with exit 1 and one line that names the
    // step, written without memory.
    model_types::run_guarded("main", [&] {
        try {
            status = run_program(argc, argv, options);
        } catch (const OutOfMemoryAt& e) {
            out_of_memory = e.what();
        }
    });
    if (out_of_memory == nullptr) return status;
    std::fflush(stdout);
    (void)model_types::console::write_error_line({out_of_memory});
    return 1;
}

}  // namespace scanner_main
