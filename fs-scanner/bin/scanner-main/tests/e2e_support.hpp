#pragma once
// Running the built scanner as a user would: a fresh temporary directory per test, the
// executable started with its arguments, standard output and standard error captured.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "test_support/temp_dir.hpp"

namespace e2e {

// The built executable under test.
std::filesystem::path scanner_path();

// A temporary directory removed with everything in it when the object goes away.
using test_support::TempDir;

struct RunResult {
    bool exited = false;  // ended by exit(), not by a signal
    int status = -1;      // exit status when exited, else the signal number
    std::string out;
    std::string err;
    std::chrono::milliseconds elapsed{0};
};

struct RunOptions {
    std::filesystem::path cwd;               // the working directory (required)
    std::vector<std::string> wrapper;        // a command put in front of the scanner (setpriv, unshare, ...)
    bool close_stdout = false;               // standard output is a pipe whose reading end is already closed
    std::size_t stdout_limit = 0;            // when not 0: the reading end is closed after this many bytes (`head -c`)
    std::filesystem::path stdout_path;       // when set: standard output is this file (such as /dev/full), not a pipe
    std::chrono::seconds timeout{60};        // the process is killed after this long
};

// Options for a run in `cwd`, optionally behind a wrapper command.
RunOptions in(const std::filesystem::path& cwd, std::vector<std::string> wrapper = {});

// Starts the scanner (argv[0] is its path) with `args`.
RunResult run_scanner(const std::vector<std::string>& args, const RunOptions& options);

// Runs any command with the same capture rules (argv[0] is looked up in PATH).
RunResult run_command(const std::vector<std::string>& argv, const RunOptions& options);

// A helper process (a test server, say) running beside the test, killed when the object goes away.
class BackgroundProcess {
public:
    explicit BackgroundProcess(const std::vector<std::string>& argv);
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;
    // The next line of its standard output (without the line feed), or nullopt at its end or after `timeout`.
    std::optional<std::string> read_line(std::chrono::milliseconds timeout);

private:
    int pid_ = -1;
    int out_fd_ = -1;
    std::string buffered_;
};

using test_support::read_file;
using test_support::write_file;

// The lines of a text, without their line feeds (a final line feed does not make an empty last line).
std::vector<std::string> lines_of(const std::string& text);

// Every occurrence of `from` in `text` replaced by `to`.
std::string replace_all(std::string text, const std::string& from, const std::string& to);

// The last line of a text (without its line feed), or "" for an empty text.
std::string last_line(const std::string& text);

// How a run ended and what it printed, for a failure message.
std::string describe(const RunResult& r);

// The lines of the standard-output sink that show a scanned object ("Ok(...)").
std::vector<std::string> ok_lines(const std::string& out);

// Checks that standard error of a scan that went well holds only progress lines and their closing sequence.
void expect_only_progress(const std::string& err);

// The test accumulator of the client library over HTTPS with client certificates from `pki` (server-cert.pem,
// server-key.pem, ca-cert.pem), recording every request in `record`; port() is 0 when it did not start.
// A `scenario` file (the server's JSON map from a path to its answers in order) scripts its answers.
class TestAccumulator {
public:
    TestAccumulator(const std::filesystem::path& record, const std::filesystem::path& pki,
                    const std::filesystem::path& scenario = {});
    int port() const { return port_; }

private:
    std::unique_ptr<BackgroundProcess> server_;
    int port_ = 0;
};

// The requests a test accumulator recorded, in order (its event lines left out).
std::vector<nlohmann::json> requests_of(const std::filesystem::path& record);

}  // namespace e2e
