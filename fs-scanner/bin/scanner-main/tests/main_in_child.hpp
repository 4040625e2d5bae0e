#pragma once
// The program's main body run in a child of the test program (which may have replaced its allocation functions),
// its standard output and error caught in files, and its records and error items picked out.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "scan_pipeline/local_fs_pipeline.hpp"

namespace main_in_child {

struct Run {
    int status = -1;  // the child's wait status
    std::string out;
    std::string err;
    std::vector<std::string> lines;    // the lines of standard output
    std::vector<std::string> records;  // those that start with "Ok("
    std::vector<std::string> errors;   // those that start with "Err("
};

// Runs scanner_main::main with `args` (the program's name first) and `options` in a child, with standard output and
// error in files of `dir`; `before_main` runs in the child first, and `after_main` (when given) once main returned.
Run run(const std::vector<std::string>& args, const std::filesystem::path& dir, const std::function<void()>& before_main,
        const scan_pipeline::local_fs_pipeline::PipelineOptions& options = {},
        const std::function<void()>& after_main = {});

}  // namespace main_in_child
