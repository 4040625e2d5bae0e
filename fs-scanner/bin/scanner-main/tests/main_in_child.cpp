/*
 * Runs scanner_main::main in a forked child whose standard output and error go to files in dir,
 * then waits for it and reads those files back. Each full output line is kept, and the lines that
 * start with "Ok(" or "Err(" are also sorted into records and errors.
 */
#include "main_in_child.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "scanner_main/scanner_main.hpp"
#include "test_support/temp_dir.hpp"

namespace main_in_child {

Run run(const std::vector<std::string>& args, const std::filesystem::path& dir, const std::function<void()>& before_main,
        const scan_pipeline::local_fs_pipeline::PipelineOptions& options, const std::function<void()>& after_main) {
    const std::filesystem::path out = dir / "out", err = dir / "err";
    // Flushing before the fork stops buffered output from being written by both processes.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Exit status 120 marks a child that could not redirect its output, before main ever ran.
        if (o < 0 || e < 0 || ::dup2(o, STDOUT_FILENO) < 0 || ::dup2(e, STDERR_FILENO) < 0) ::_exit(120);
        // main takes non-const char pointers, so it gets a private copy of the arguments.
        std::vector<std::string> owned = args;
        std::vector<char*> argv;
        for (auto& a : owned) argv.push_back(a.data());
        argv.push_back(nullptr);
        before_main();
        const int status = scanner_main::main(static_cast<int>(owned.size()), argv.data(), options);
        if (after_main) after_main();
        // _exit skips stdio's flushing, so output is flushed by hand first.
        std::fflush(nullptr);
        ::_exit(status);
    }
    Run r;
    ::waitpid(pid, &r.status, 0);
    r.out = test_support::read_file(out);
    r.err = test_support::read_file(err);
    std::size_t start = 0;
    // Only lines that end in a newline are split out; trailing text without one stays only in out.
    for (std::size_t nl; (nl = r.out.find('\n', start)) != std::string::npos; start = nl + 1) {
        r.lines.push_back(r.out.substr(start, nl - start));
        if (r.lines.back().starts_with("Ok(")) r.records.push_back(r.lines.back());
        if (r.lines.back().starts_with("Err(")) r.errors.push_back(r.lines.back());
    }
    return r;
}

}  // namespace main_in_child
