/*
 * Starts the Python test accumulator as a child process and reads what it recorded for the tests.
 * The constructor builds its command line from AccumulatorOptions, writes any scenario into the
 * object's temporary directory, and waits for the child to print its listening port on standard
 * output; the destructor stops it. The child appends one JSON object per line to record.jsonl, and
 * the readers re-read that file on each call, telling requests from events by whether the object
 * has an "event" key. The test PKI is generated by a shell script once for all test processes and
 * reused while it is less than a day old.
 */
#include "test_accumulator_process.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace fs_accumulator_test {

namespace {

std::string run_dir() { return ACCUMULATOR_TEST_DIR; }

void write_file(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
    if (!out) throw std::runtime_error("cannot write " + path);
}

// Returns the child's exit status, or -1 when it could not be spawned or did not exit normally;
// waitpid is repeated until it succeeds, for example after an interrupted call.
int run_command(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

const std::string& test_pki_dir() {
    // Made once and shared by every test process of the build (tests run in parallel, so under a lock);
    // remade when older than a day, well inside the certificates' validity.
    static const std::string dir = [] {
        const std::string path = std::string(ACCUMULATOR_TEST_CACHE_DIR) + "/test-pki";
        const int lock = open((path + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
        if (lock < 0 || flock(lock, LOCK_EX) != 0) throw std::runtime_error("cannot lock the test PKI");
        namespace fs = std::filesystem;
        std::error_code ec;
        // The "complete" marker is written only after the script succeeds, so a half-made
        // directory left by a crash is not fresh and is made again.
        const fs::path done = fs::path(path) / "complete";
        bool fresh = fs::exists(done, ec) &&
                     fs::last_write_time(done, ec) > fs::file_time_type::clock::now() - std::chrono::hours(24);
        if (!fresh) {
            fs::remove_all(path, ec);
            fs::create_directories(path, ec);
            if (run_command({"/bin/bash", run_dir() + "/make_test_pki.sh", path}) != 0) {
                close(lock);
                throw std::runtime_error("make_test_pki.sh failed");
            }
            write_file(done.string(), "");
        }
        close(lock);
        return path;
    }();
    return dir;
}

std::string pki(const std::string& relative) { return test_pki_dir() + "/" + relative; }

TestAccumulator::TestAccumulator(const AccumulatorOptions& options) : tls_(options.tls), bind_(options.bind) {
    std::vector<std::string> argv = {"/usr/bin/python3", run_dir() + "/test_accumulator.py", "--record",
                                     (dir_ / "record.jsonl").string(), "--lifetime", "90", "--bind", options.bind};
    if (!options.scenario.empty()) {
        write_file((dir_ / "scenario.json").string(), options.scenario);
        argv.insert(argv.end(), {"--scenario", (dir_ / "scenario.json").string()});
    }
    if (!options.permit.empty()) argv.insert(argv.end(), {"--permit", options.permit});
    if (options.tls) {
        argv.insert(argv.end(), {"--tls-cert", pki(options.server_cert), "--tls-key", pki(options.server_key)});
        // The client CA is passed only when client certificates are required, which is the default
        // in AccumulatorOptions.
        if (options.require_client_cert) argv.insert(argv.end(), {"--client-ca", pki(options.client_ca)});
    }
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);

    int out[2];
    // O_CLOEXEC keeps the pipe out of other children; the dup2 onto descriptor 1 gives this child
    // a copy without that flag, so it can still write its port.
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its write end so that read returns 0 once the child exits, rather than
    // waiting for the deadline.
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        throw std::runtime_error("cannot start the test accumulator");
    }
    // Wait (bounded) for "PORT <n>\n".
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Reads until a newline arrives, end of file is reached or 20 seconds pass, polling every 100
    // ms so the deadline is checked often.
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char buf[64];
        const ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        line.append(buf, static_cast<std::size_t>(n));
    }
    close(out[0]);
    // Anything other than a full "PORT <n>" line counts as a failed start; the child is killed and
    // reaped so no process is left behind.
    if (line.rfind("PORT ", 0) != 0 || line.find('\n') == std::string::npos) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        throw std::runtime_error("the test accumulator did not start: " + line);
    }
    // The port number starts after the five characters of "PORT ".
    port_ = static_cast<std::uint16_t>(std::stoi(line.substr(5)));
}

TestAccumulator::~TestAccumulator() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    // Up to 50 checks 20 ms apart give the child about one second to end after SIGTERM before it
    // is killed.
    for (int i = 0; i < 50; ++i) {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
}

std::string TestAccumulator::base_url() const {
    const std::string host = bind_.find(':') != std::string::npos ? "[" + bind_ + "]" : bind_;
    return std::string(tls_ ? "https" : "http") + "://" + host + ":" + std::to_string(port_);
}

std::vector<nlohmann::json> TestAccumulator::lines(std::size_t from) const {
    std::vector<nlohmann::json> out;
    std::ifstream in((dir_ / "record.jsonl").string());
    std::string line;
    // Line numbers count blank lines too, matching record_mark(), so a mark taken earlier selects
    // exactly the lines written after it.
    for (std::size_t n = 0; std::getline(in, line); ++n) {
        if (n >= from && !line.empty()) out.push_back(nlohmann::json::parse(line));
    }
    return out;
}

std::size_t TestAccumulator::record_mark() const {
    std::ifstream in((dir_ / "record.jsonl").string());
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
}

std::vector<nlohmann::json> TestAccumulator::requests(std::size_t since) const {
    std::vector<nlohmann::json> out;
    for (auto& l : lines(since)) {
        // A line without an "event" key is a request; events() keeps the other lines.
        if (!l.contains("event")) out.push_back(std::move(l));
    }
    return out;
}

std::vector<nlohmann::json> TestAccumulator::events() const {
    std::vector<nlohmann::json> out;
    for (auto& l : lines()) {
        if (l.contains("event")) out.push_back(std::move(l));
    }
    return out;
}

std::uint16_t closed_port() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port, which getsockname then reads back; closing the
    // socket leaves that port with no listener.
    addr.sin_port = 0;
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
}

}  // namespace fs_accumulator_test
