/*
 * Helpers for the end-to-end tests that start the scanner and other programs as child processes
 * and examine what they print. `run` forks and points the child's standard input at /dev/null and
 * its standard output and error at pipes. It then drains both pipes with poll until they close or
 * a deadline passes, and reaps the child; `run_scanner` and `run_command` both go through it.
 * `BackgroundProcess` keeps a child running and reads its standard output line by line;
 * `TestAccumulator` uses it to start the Python accumulator and learn its port from a "PORT n"
 * line. The text helpers split output into lines, replace substrings and match result or progress
 * lines.
 */
#include "e2e_support.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <regex>
#include <stdexcept>
#include <thread>

#ifndef SCANNER_EXE
#error "SCANNER_EXE must name the executable under test"
#endif
#ifndef TEST_ACCUMULATOR_PY
#error "TEST_ACCUMULATOR_PY must name the test accumulator's script"
#endif

namespace e2e {

std::filesystem::path scanner_path() { return SCANNER_EXE; }

namespace {

// The pipe ends must not reach the exec'd program, or the child would hold a write end of its own
// pipe and the parent would never see end-of-file; the dup2 copies at 1 and 2 do not carry the
// flag, so they survive exec.
void set_cloexec(int fd) { fcntl(fd, F_SETFD, FD_CLOEXEC); }

RunResult run(const std::vector<std::string>& argv, const RunOptions& options, bool search_path) {
    int out_pipe[2], err_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) throw std::runtime_error("pipe failed");
    for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) set_cloexec(fd);

    std::vector<char*> cargv;
    for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);
    // The strings are built before fork so the child needs no allocation before exec.
    const std::string cwd = options.cwd.string();
    const std::string stdout_path = options.stdout_path.string();

    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // Child: only async-signal-safe calls until exec.
        signal(SIGPIPE, SIG_DFL);
        int devnull = open("/dev/null", O_RDONLY);
        if (devnull >= 0) dup2(devnull, 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        // The file is opened without O_CREAT or O_TRUNC, so it must already exist. Exit codes 125,
        // 126 and 127 tell a failed redirection, chdir and exec apart.
        if (!stdout_path.empty()) {
            const int out = open(stdout_path.c_str(), O_WRONLY);
            if (out < 0 || dup2(out, 1) < 0) _exit(125);
        }
        if (chdir(cwd.c_str()) != 0) _exit(126);
        if (search_path) execvp(cargv[0], cargv.data());
        else execv(cargv[0], cargv.data());
        _exit(127);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    // With no reader from the start, the child's writes to standard output fail with EPIPE or end
    // it by SIGPIPE. Only standard error is then drained.
    if (options.close_stdout) {
        close(out_pipe[0]);
        out_pipe[0] = -1;
    }

    RunResult result;
    auto deadline = start + options.timeout;
    bool killed = false;
    struct pollfd fds[2];
    // The loop ends once every read end still polled has reached end-of-file or been closed.
    int open_fds = options.close_stdout ? 1 : 2;
    while (open_fds > 0) {
        int n = 0;
        if (out_pipe[0] >= 0) fds[n++] = {out_pipe[0], POLLIN, 0};
        if (err_pipe[0] >= 0) fds[n++] = {err_pipe[0], POLLIN, 0};
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // The first expiry kills the child and allows five more seconds to read what remains; a
        // second expiry stops waiting.
        if (left.count() <= 0) {
            if (killed) break;  // the pipes stay open after the kill: give up on them
            kill(pid, SIGKILL);
            killed = true;
            deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            continue;
        }
        int r = poll(fds, static_cast<nfds_t>(n), static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) break;
        for (int i = 0; i < n; ++i) {
            if (fds[i].revents == 0) continue;
            char buf[65536];
            ssize_t got = read(fds[i].fd, buf, sizeof buf);
            std::string& sink = fds[i].fd == out_pipe[0] ? result.out : result.err;
            if (got > 0) {
                sink.append(buf, static_cast<std::size_t>(got));
                // This imitates `head -c`: with a limit of 3000, reads of 4096 bytes are cut back
                // to exactly 3000, and closing the read end makes the child's later writes fail.
                if (fds[i].fd == out_pipe[0] && options.stdout_limit > 0 && result.out.size() >= options.stdout_limit) {
                    result.out.resize(options.stdout_limit);
                    close(out_pipe[0]);
                    out_pipe[0] = -1;
                    --open_fds;
                }
            } else if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) {
                close(fds[i].fd);
                if (fds[i].fd == out_pipe[0]) out_pipe[0] = -1;
                else err_pipe[0] = -1;
                --open_fds;
            }
        }
    }
    if (out_pipe[0] >= 0) close(out_pipe[0]);
    if (err_pipe[0] >= 0) close(err_pipe[0]);

    int wstatus = 0;
    // The child is reaped only after its pipes close, so `elapsed` also covers the draining.
    // `status` holds the exit code when `exited` is set, and the signal number otherwise.
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    result.elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    if (WIFEXITED(wstatus)) {
        result.exited = true;
        result.status = WEXITSTATUS(wstatus);
    } else if (WIFSIGNALED(wstatus)) {
        result.status = WTERMSIG(wstatus);
    }
    if (killed) result.err += "\n[killed after the timeout]\n";
    return result;
}

}  // namespace

// A wrapper goes before the scanner's path. For example, {"sh", "-c", "ulimit -f 64 && exec \"$0\"
// \"$@\""} makes the scanner `$0` and its arguments `$@`.
RunOptions in(const std::filesystem::path& cwd, std::vector<std::string> wrapper) {
    RunOptions o;
    o.cwd = cwd;
    o.wrapper = std::move(wrapper);
    return o;
}

RunResult run_scanner(const std::vector<std::string>& args, const RunOptions& options) {
    std::vector<std::string> argv = options.wrapper;
    argv.push_back(scanner_path().string());
    argv.insert(argv.end(), args.begin(), args.end());
    // A wrapper's first word, such as "sh", needs a PATH search; the scanner's own path is used as
    // given.
    return run(argv, options, !options.wrapper.empty());
}

RunResult run_command(const std::vector<std::string>& argv, const RunOptions& options) {
    return run(argv, options, true);
}

// Only standard output is piped; standard error is shared with the test process.
BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv) {
    int out_pipe[2];
    if (pipe(out_pipe) != 0) throw std::runtime_error("pipe failed");
    set_cloexec(out_pipe[0]);
    set_cloexec(out_pipe[1]);
    std::vector<char*> cargv;
    for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        int devnull = open("/dev/null", O_RDONLY);
        if (devnull >= 0) dup2(devnull, 0);
        dup2(out_pipe[1], 1);
        execvp(cargv[0], cargv.data());
        _exit(127);
    }
    close(out_pipe[1]);
    pid_ = pid;
    out_fd_ = out_pipe[0];
}

// `pid_` is positive only after a successful fork, so only a started child is killed and reaped.
BackgroundProcess::~BackgroundProcess() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (out_fd_ >= 0) close(out_fd_);
}

// Returns the next complete line, reading more into `buffered_` as needed. The timeout covers the
// whole call. A partial line at end-of-file or at the timeout yields nullopt and stays buffered.
std::optional<std::string> BackgroundProcess::read_line(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        auto eol = buffered_.find('\n');
        if (eol != std::string::npos) {
            std::string line = buffered_.substr(0, eol);
            buffered_.erase(0, eol + 1);
            return line;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || out_fd_ < 0) return std::nullopt;
        struct pollfd fd = {out_fd_, POLLIN, 0};
        int r = poll(&fd, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return std::nullopt;
        char buf[4096];
        ssize_t got = read(out_fd_, buf, sizeof buf);
        if (got <= 0) return std::nullopt;
        buffered_.append(buf, static_cast<std::size_t>(got));
    }
}

// A final newline adds no empty line: "a\n\nb\n" gives "a", "", "b", and empty text gives no
// lines.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto eol = text.find('\n', pos);
        if (eol == std::string::npos) {
            lines.push_back(text.substr(pos));
            break;
        }
        lines.push_back(text.substr(pos, eol - pos));
        pos = eol + 1;
    }
    return lines;
}

// The search resumes after the inserted text, so a `to` that contains `from` cannot loop.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    if (from.empty()) return text;
    std::size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        pos += to.size();
    }
    return text;
}

std::string last_line(const std::string& text) {
    auto lines = lines_of(text);
    return lines.empty() ? std::string() : lines.back();
}

std::string describe(const RunResult& r) {
    return "exited=" + std::to_string(r.exited) + " status=" + std::to_string(r.status) + "\n--- stdout ---\n" +
           r.out + "\n--- stderr ---\n" + r.err;
}

std::vector<std::string> ok_lines(const std::string& out) {
    std::vector<std::string> found;
    for (const auto& line : lines_of(out)) {
        if (line.rfind("Ok(", 0) == 0) found.push_back(line);
    }
    return found;
}

// The whole of `err` must match: zero or more progress updates, each led by a carriage return and
// ending in five spaces and five backspaces, then the clearing line of 81 spaces and a newline.
void expect_only_progress(const std::string& err) {
    static const std::regex progress(
        "(\rProgress: [0-9]+ files @ [0-9]+\\.[0-9]{2}/s -- [0-9]+ entries found\\.\\.\\.      \b\b\b\b\b)*"
        "\r {81}\r\n");
    EXPECT_TRUE(std::regex_match(err, progress)) << testing::PrintToString(err);
}

// The script is given 20 seconds to print "PORT n" as its first line; otherwise `port_` keeps its
// initial value, which the tests check is positive.
TestAccumulator::TestAccumulator(const std::filesystem::path& record, const std::filesystem::path& pki,
                                 const std::filesystem::path& scenario) {
    std::vector<std::string> argv = {
        "python3", TEST_ACCUMULATOR_PY, "--record", record.string(), "--tls-cert", (pki / "server-cert.pem").string(),
        "--tls-key", (pki / "server-key.pem").string(), "--client-ca", (pki / "ca-cert.pem").string(), "--lifetime",
        "60"};
    if (!scenario.empty()) {
        argv.push_back("--scenario");
        argv.push_back(scenario.string());
    }
    server_ = std::make_unique<BackgroundProcess>(argv);
    auto line = server_->read_line(std::chrono::seconds(20));
    if (line && line->rfind("PORT ", 0) == 0) port_ = std::stoi(line->substr(5));
}

// Each line of the record is parsed as JSON, so a malformed line throws; entries without a "path"
// key are left out.
std::vector<nlohmann::json> requests_of(const std::filesystem::path& record) {
    std::vector<nlohmann::json> requests;
    for (const auto& line : lines_of(read_file(record))) {
        auto entry = nlohmann::json::parse(line);
        if (entry.contains("path")) requests.push_back(entry);
    }
    return requests;
}

}  // namespace e2e
