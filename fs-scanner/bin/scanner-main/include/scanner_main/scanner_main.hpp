#pragma once
// The program entry and its main body.
//
// `main` builds the runtime (before any output; failure: "Failed building the Runtime: <os error>"
// and status 101), runs the main body on the calling thread and turns its result into the exit
// status: 0, or 1 after the line "Error: " + the error text in its quoted one-line form; when standard
// output did not take the scan's records, 1 after the line "Error writing the scan's records to standard
// output: <cause>" instead, or after no line at all for a closed pipe (whoever closed it chose to read no
// more, as `| head` does).
// Memory that runs out for good, at any step from the first to the last, ends the program with status 1 after
// one line that says at which, written without memory: `Error: "Out of memory while loading the configuration"`
// (a step below that names its own, such as the scan's "Out of memory while taking the next file", keeps it). A
// step that can be done again (everything before the scan) is done once more first, after a wait for memory.
// SIGPIPE and SIGXFSZ are ignored for the whole run: a closed pipe or the file size limit is the write's error.
// The command line's help, version and usage errors end the process from inside the main body
// (status 0 or 2); the watchdog ends it from its own thread (status 17).

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "cli_common/cli_scanner.hpp"
#include "cli_configs/process_args.hpp"
#include "dal_traits/fs_entry.hpp"
#include "scan_pipeline/local_fs_pipeline.hpp"
#include "scanner_core_traits/content_reader.hpp"

namespace scanner_main {

int main(int argc, char** argv);
// The same with the pipeline's settings given (the benchmark's build of the program).
int main(int argc, char** argv, const scan_pipeline::local_fs_pipeline::PipelineOptions& options);

// Banner, configuration (path, documentation text, parse, load or create, merge, dump, rewrite),
// host description, scan. Success, or why the program ends in failure; memory that runs out for good throws
// model_types::memory_relief::OutOfMemoryAt with the step.
std::expected<void, cli_common::cli_scanner::ScanFailure> main_body(const cli_configs::ProcessArgs& args);
std::expected<void, cli_common::cli_scanner::ScanFailure> main_body(
    const cli_configs::ProcessArgs& args, const scan_pipeline::local_fs_pipeline::PipelineOptions& options);

// The content reader the scan uses for one file: a cache over the POSIX reader of the path.
std::unique_ptr<scanner_core_traits::ContentReader> make_content_reader(const std::filesystem::path& path);
// The same for a file the traversal listed: the POSIX reader opens and queries it relative to its directory.
std::unique_ptr<scanner_core_traits::ContentReader> make_entry_reader(const dal_traits::FsEntry& entry);

// "Error: " + `text` quoted with the structure-dump escapes (one line whatever the text holds) + "\n".
std::string final_error_line(std::string_view text);

// What the program writes on standard error last when it ends in `failure`: the final error line, or for records
// standard output did not take "Error writing the scan's records to standard output: " + the error's display
// text ("No space left on device (os error 28)") + "\n", and nothing for a closed pipe.
std::string final_lines(const cli_common::cli_scanner::ScanFailure& failure);

// The line written when the runtime can't be built, for the errno of the refused resource.
std::string runtime_failure_line(int os_error);

}  // namespace scanner_main
