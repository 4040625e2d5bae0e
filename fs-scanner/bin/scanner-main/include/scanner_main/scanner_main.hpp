#pragma once
// The program entry and its main body.
//
// `main` builds the runtime (before any output; failure: "Failed building the Runtime: <os error>"
// and status 101), runs the main body on the calling thread and turns its result into the exit
// status: 0, or 1 after the line "Error: " + the error text in its quoted one-line form.
// The command line's help, version and usage errors end the process from inside the main body
// (status 0 or 2); the watchdog ends it from its own thread (status 17).

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "cli_configs/process_args.hpp"
#include "dal_traits/fs_entry.hpp"
#include "scan_pipeline/local_fs_pipeline.hpp"
#include "scanner_core_traits/content_reader.hpp"

namespace scanner_main {

int main(int argc, char** argv);
// The same with the pipeline's settings given (the benchmark's build of the program).
int main(int argc, char** argv, const scan_pipeline::local_fs_pipeline::PipelineOptions& options);

// Banner, configuration (path, documentation text, parse, load or create, merge, dump, rewrite),
// host description, scan. Success, or the error text the program ends with.
std::expected<void, std::string> main_body(const cli_configs::ProcessArgs& args);
std::expected<void, std::string> main_body(const cli_configs::ProcessArgs& args,
                                           const scan_pipeline::local_fs_pipeline::PipelineOptions& options);

// The content reader the scan uses for one file: a cache over the POSIX reader of the path.
std::unique_ptr<scanner_core_traits::ContentReader> make_content_reader(const std::filesystem::path& path);
// The same for a file the traversal listed: the POSIX reader opens and queries it relative to its directory.
std::unique_ptr<scanner_core_traits::ContentReader> make_entry_reader(const dal_traits::FsEntry& entry);

// "Error: " + `text` quoted with the structure-dump escapes (one line whatever the text holds) + "\n".
std::string final_error_line(std::string_view text);

// The line written when the runtime can't be built, for the errno of the refused resource.
std::string runtime_failure_line(int os_error);

}  // namespace scanner_main
