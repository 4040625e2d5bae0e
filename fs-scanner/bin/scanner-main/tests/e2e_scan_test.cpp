// Whole scans of a small fixture tree: to standard output (checked against the expected text),
// with the other walker, exclusions, pacing, dead letters, the effective configuration shown and
// rewritten, a missing root, a standard output that fails, and to the test accumulator over HTTPS.

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <pwd.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "e2e_support.hpp"

#ifndef FIXTURES_DIR
#error "FIXTURES_DIR must name the directory of the end-to-end fixtures"
#endif

namespace {

namespace fs = std::filesystem;
using e2e::RunResult;
using e2e::TempDir;

const std::string kBanner = "tessaval-fs-scanner starting...\n";
const fs::path kFixtures = FIXTURES_DIR;

using e2e::describe;
using e2e::expect_only_progress;
using e2e::ok_lines;
using e2e::requests_of;
using e2e::TestAccumulator;

// The tree: cert.pem, empty, plain.txt and sub/again.pem (the same certificate), with fixed modes and
// modification times.
fs::path make_tree(const TempDir& t) {
    const fs::path tree = t / "tree";
    fs::create_directories(tree / "sub");
    fs::copy_file(kFixtures / "tree-cert.pem", tree / "cert.pem");
    fs::copy_file(kFixtures / "tree-cert.pem", tree / "sub" / "again.pem");
    e2e::write_file(tree / "empty", "");
    e2e::write_file(tree / "plain.txt", "nothing to see here\n");
    const struct timespec times[2] = {{1609459200, 123000000}, {1609459200, 123000000}};
    for (const char* name : {"cert.pem", "empty", "plain.txt", "sub/again.pem"}) {
        const fs::path p = tree / name;
        EXPECT_EQ(chmod(p.c_str(), 0644), 0);
        EXPECT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
    }
    EXPECT_EQ(chmod((tree / "sub" / "again.pem").c_str(), 0600), 0);
    return tree;
}

std::string stdout_config(const fs::path& root, const std::string& extra = "") {
    return "included_root_paths:\n- " + root.string() + "\nexcluded_path_regexes: []\nsend_to_stdout: true\n" + extra;
}

// A configuration that scans `root` and sends to the test accumulator on `port` over HTTPS.
std::string accumulator_config(const fs::path& root, int port) {
    const fs::path pki = kFixtures / "pki";
    return "included_root_paths:\n- " + root.string() + "\nexcluded_path_regexes: []\nca_file: " +
           (pki / "ca-cert.pem").string() + "\nidentity_file: " + (pki / "identity.pem").string() +
           "\nhost: 127.0.0.1\nport: " + std::to_string(port) + "\n";
}

// The standard-output sink's host header as this host should show it, asked of the system here.
std::vector<std::string> expected_host_header() {
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    std::string ips;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) == 0) {
        for (ifaddrs* e = list; e != nullptr; e = e->ifa_next) {
            if (e->ifa_addr == nullptr) continue;
            char text[INET6_ADDRSTRLEN] = {};
            if (e->ifa_addr->sa_family == AF_INET) {
                auto* in = reinterpret_cast<sockaddr_in*>(e->ifa_addr);
                if ((ntohl(in->sin_addr.s_addr) >> 24) == 127) continue;
                inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
            } else if (e->ifa_addr->sa_family == AF_INET6) {
                auto* in6 = reinterpret_cast<sockaddr_in6*>(e->ifa_addr);
                if (IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr)) continue;
                inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
            } else {
                continue;
            }
            ips += std::string(ips.empty() ? "" : ", ") + "\"" + text + "\"";
        }
        freeifaddrs(list);
    }
    std::string id = e2e::read_file("/etc/machine-id");
    while (!id.empty() && (id.back() == '\n' || id.back() == ' ' || id.back() == '\t')) id.pop_back();
    return {std::string("Hostname: \"") + name + "\"", "non-local IPs: [" + ips + "]", "Machine id: " + id};
}

// The output with what varies from run to run and host to host put in placeholders:
// the temporary directory, the host header, the owner and group of the files, durations and rates.
std::string normalised(std::string out, const TempDir& t) {
    out = e2e::replace_all(out, t.path().string(), "<T>");
    const auto header = expected_host_header();
    out = e2e::replace_all(out, header[0] + "\n", "Hostname: <HOSTNAME>\n");
    out = e2e::replace_all(out, header[1] + "\n", "non-local IPs: <IPS>\n");
    out = e2e::replace_all(out, header[2] + "\n", "Machine id: <MACHINE-ID>\n");
    out = std::regex_replace(out, std::regex("\nOS Version: [^\n]+ [^\n]+\n"), "\nOS Version: <OS>\n");
    out = std::regex_replace(out, std::regex("running time: [0-9.]+(s|ms|µs|ns)\n"), "running time: <DURATION>\n");
    out = std::regex_replace(out, std::regex(" -- [0-9]+\\.[0-9]{2}/s\n"), " -- <RATE>/s\n");
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    const passwd* pw = getpwuid(uid);
    const group* gr = getgrgid(gid);
    const std::string user = "user: OwnerAndFlags { id: \"" + std::to_string(uid) + "\", name: \"" +
                             (pw ? pw->pw_name : "") + "\"";
    const std::string grp = "group: Some(OwnerAndFlags { id: \"" + std::to_string(gid) + "\", name: \"" +
                            (gr ? gr->gr_name : "") + "\"";
    out = e2e::replace_all(out, user, "user: OwnerAndFlags { id: \"<UID>\", name: \"<USER>\"");
    out = e2e::replace_all(out, grp, "group: Some(OwnerAndFlags { id: \"<GID>\", name: \"<GROUP>\"");
    return out;
}

bool has_line(const std::string& out, const std::string& line) {
    for (const auto& l : e2e::lines_of(out)) {
        if (l == line) return true;
    }
    return false;
}

TEST(ProgramScan, PrintsTheFixtureTreeOnStandardOutputExactly) {
    TempDir t;
    make_tree(t);
    e2e::write_file(t / "c.yaml", stdout_config(t / "tree"));
    auto r = e2e::run_scanner({"-c", (t / "c.yaml").string()}, e2e::in(t.path()));
    ASSERT_TRUE(r.exited && r.status == 0) << describe(r);
    const std::string expected = e2e::read_file(kFixtures / "expected-stdout-scan.txt");
    const std::string actual = normalised(r.out, t);
    EXPECT_EQ(actual, expected) << r.out;
    // On a difference, the normalised output is left beside the test binary for a look.
    if (actual != expected) e2e::write_file(fs::path(TEST_BINARY_DIR) / "actual-stdout-scan.txt", actual);
    expect_only_progress(r.err);
    // The placeholders stood for what this host really is.
    for (const auto& line : expected_host_header()) EXPECT_TRUE(has_line(r.out, line)) << line << "\n" << r.out;
}

TEST(ProgramScan, TheDepthFirstWalkerCountsTheRootAndTheDirectories) {
    TempDir t;
    make_tree(t);
    e2e::write_file(t / "c.yaml", stdout_config(t / "tree"));
    auto r = e2e::run_scanner({"-c", (t / "c.yaml").string(), "--dal-impl", "syncStatelessFilesystemTraversal"},
                              e2e::in(t.path()));
    ASSERT_TRUE(r.exited && r.status == 0) << describe(r);
    // The same findings as the breadth-first walk; with a single file in sub/, the order is the same too.
    EXPECT_EQ(ok_lines(r.out).size(), 2u) << r.out;
    EXPECT_NE(r.out.find("\n  traversed_entries_count: 6 -- "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n  excluded_entries_count: 0\n"), std::string::npos) << r.out;
    expect_only_progress(r.err);
}

TEST(ProgramScan, ExclusionsAndDeadLettersHideFiles) {
    struct Case {
        const char* what;
        std::string extra_config;
        std::vector<std::string> args;
        std::size_t ok_lines;
        std::string excluded_line;
    };
    const std::vector<Case> cases = {
        {"exclusion from the command line", "", {"--excluded-path-regexes", "cert\\.pem$"}, 1,
         "  excluded_entries_count: 1"},
        {"exclusion of a directory prunes it", "", {"--excluded-path-regexes=/sub$"}, 1, "  excluded_entries_count: 1"},
        {"dead letter", "\n# dl:<T>/tree/cert.pem", {}, 1, "  excluded_entries_count: 0"},
        {"two dead letters", "\n# dl:<T>/tree/sub/again.pem\n# dl:<T>/tree/cert.pem", {}, 0,
         "  excluded_entries_count: 0"},
    };
    for (const auto& c : cases) {
        TempDir t;
        make_tree(t);
        e2e::write_file(t / "c.yaml",
                        stdout_config(t / "tree") + e2e::replace_all(c.extra_config, "<T>", t.path().string()));
        std::vector<std::string> args = {"-c", (t / "c.yaml").string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto r = e2e::run_scanner(args, e2e::in(t.path()));
        ASSERT_TRUE(r.exited && r.status == 0) << c.what << "\n" << describe(r);
        EXPECT_EQ(ok_lines(r.out).size(), c.ok_lines) << c.what << "\n" << r.out;
        EXPECT_TRUE(has_line(r.out, c.excluded_line)) << c.what << "\n" << r.out;
        if (c.ok_lines == 1) {
            const bool cert_hidden = c.what != std::string("exclusion of a directory prunes it");
            EXPECT_EQ(ok_lines(r.out)[0].find("cert.pem") == std::string::npos, cert_hidden) << c.what;
        }
    }
}

TEST(ProgramScan, ARonConfigurationWithDeadLettersStillLoads) {
    TempDir t;
    make_tree(t);
    const std::string config = "{\n    \"included_root_paths\": [\"" + (t / "tree").string() +
                               "\"],\n    \"excluded_path_regexes\": [],\n    \"send_to_stdout\": true,\n}\n# dl:" +
                               (t / "tree" / "cert.pem").string();
    e2e::write_file(t / "c.ron", config);
    auto r = e2e::run_scanner({"-c", (t / "c.ron").string()}, e2e::in(t.path()));
    ASSERT_TRUE(r.exited && r.status == 0) << describe(r);
    ASSERT_EQ(ok_lines(r.out).size(), 1u) << r.out;
    EXPECT_NE(ok_lines(r.out)[0].find("again.pem"), std::string::npos);
}

TEST(ProgramScan, ANonUtf8ConfigPathReachesTheScanAsItsTextForm) {
    TempDir t;
    make_tree(t);
    // Started through a link in a directory whose name holds the byte 0xFF, and without -c (a command-line
    // value must be UTF-8), the program reads the configuration beside the link; the scan knows that path
    // only as text, with U+FFFD in place of the byte, and reads its dead-letter list from the file of that name.
    fs::create_directory(t / "bin\xff");
    fs::create_directory(t / "bin\xef\xbf\xbd");
    const fs::path link = t / "bin\xff" / "scanner";
    fs::create_symlink(e2e::scanner_path(), link);
    e2e::write_file(t / "bin\xff" / "scanner.config.yaml", stdout_config(t / "tree"));
    e2e::write_file(t / "bin\xef\xbf\xbd" / "scanner.config.yaml", "\n# dl:" + (t / "tree" / "cert.pem").string());
    auto r = e2e::run_command({link.string()}, e2e::in(t.path()));
    ASSERT_TRUE(r.exited && r.status == 0) << describe(r);
    ASSERT_EQ(ok_lines(r.out).size(), 1u) << r.out;
    EXPECT_NE(ok_lines(r.out)[0].find("again.pem"), std::string::npos);
}

TEST(ProgramScan, AnUnreachableAccumulatorEndsTheScanBeforeAnythingIsScanned) {
    TempDir t;
    make_tree(t);
    // A port nothing listens on: bound, then closed again.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    e2e::write_file(t / "c.yaml", stdout_config(t / "tree", "host: 127.0.0.1\nport: " +
                                                                 std::to_string(ntohs(a.sin_port)) + "\n"));
    auto r = e2e::run_scanner({"-c", (t / "c.yaml").string()}, e2e::in(t.path()));
    EXPECT_TRUE(r.exited && r.status == 1) << describe(r);
    EXPECT_TRUE(ok_lines(r.out).empty()) << r.out;
    EXPECT_EQ(r.out.find("scanning completed"), std::string::npos) << r.out;
    EXPECT_EQ(e2e::last_line(r.err).rfind("Error: \"Error in `perform_local_fs_scan()`: SinkError { message: "
                                          "\\\"`perform_local_fs_scan()`: Sink error while scanning filesystem\\\", "
                                          "cause: AccumulatorClientError { message: \\\"Couldn't register a new scan\\\"",
                                          0),
              0u)
        << r.err;
}

TEST(ProgramScan, PacingHoldsTheWalkBack) {
    struct Case {
        const char* rate;
        const char* banner;
        int files;
        long min_ms;
    };
    const Case cases[] = {
        {"1", "      at a maximum rate of 1 file per second", 1, 1000},
        {"4", "      at a maximum rate of 4 files per second", 4, 1000},
    };
    for (const auto& c : cases) {
        TempDir t;
        fs::create_directory(t / "tree");
        for (int i = 0; i < c.files; ++i) e2e::write_file(t / "tree" / ("f" + std::to_string(i)), "x");
        e2e::write_file(t / "c.yaml", stdout_config(t / "tree"));
        auto r = e2e::run_scanner({"-c", (t / "c.yaml").string(), "--maximum-traversed-files-per-second", c.rate},
                                  e2e::in(t.path()));
        ASSERT_TRUE(r.exited && r.status == 0) << describe(r);
        EXPECT_TRUE(has_line(r.out, c.banner)) << r.out;
        EXPECT_GE(r.elapsed.count(), c.min_ms) << c.rate;
    }
}

TEST(ProgramScan, AMissingRootIsAnErrorItemAndTheScanStillSucceeds) {
    TempDir t;
    e2e::write_file(t / "c.yaml", stdout_config(t / "nope"));
    auto r = e2e::run_scanner({"-c", (t / "c.yaml").string()}, e2e::in(t.path()));
    ASSERT_TRUE(r.exited && r.status == 0) << describe(r);
    const std::string tp = t.path().string();
    EXPECT_TRUE(has_line(r.out,
                         "Err(DalError { message: \"`perform_local_fs_scan()`: DAL error while scanning filesystem\", "
                         "cause: TraversalError { cause: Os { code: 2, kind: NotFound, message: \"No such file or "
                         "directory\" }, message: \"Error traversing through directory '\\\"" +
                             tp + "/nope\\\"': No such file or directory (os error 2)\" } })"))
        << r.out;
    EXPECT_TRUE(has_line(r.out, "  traversal_errors_count: 1")) << r.out;
    EXPECT_TRUE(r.out.ends_with("\n  sink_errors_count: 0\n\n")) << r.out;
}

TEST(ProgramScan, ShowsAndRewritesTheEffectiveConfigurationThenScans) {
    TempDir t;
    make_tree(t);
    fs::create_directory(t / "other");
    fs::copy_file(kFixtures / "tree-cert.pem", t / "other" / "only.pem");
    const std::string original = stdout_config(t / "tree");
    e2e::write_file(t / "c.yaml", original);
    auto r = e2e::run_scanner({"-c", (t / "c.yaml").string(), "--show-effective-config", "--write-effective-config",
                               "--included-root-paths", (t / "other").string()},
                              e2e::in(t.path()));
    ASSERT_TRUE(r.exited && r.status == 0) << describe(r);
    EXPECT_EQ(r.err.rfind("EFFECTIVE PROGRAM CONFIGURATION: ScannerConfig {\n    config_file_path: \"\",\n", 0), 0u)
        << r.err;
    // The scan used the merged roots, and the file now holds them, the old one kept as the backup.
    EXPECT_TRUE(has_line(r.out, "  ... now scanning [\"" + (t / "other").string() +
                                    "\"] -- excluding all paths that match []"))
        << r.out;
    ASSERT_EQ(ok_lines(r.out).size(), 1u);
    EXPECT_NE(ok_lines(r.out)[0].find("only.pem"), std::string::npos);
    EXPECT_EQ(e2e::read_file(t / "c.yaml~"), original);
    const std::string rewritten = e2e::read_file(t / "c.yaml");
    EXPECT_EQ(rewritten.rfind("dal_impl: null\nincluded_root_paths:\n- " + (t / "other").string() + "\n", 0), 0u)
        << rewritten;
    EXPECT_NE(rewritten.find("\n# Rewriten from merging the previous configs & the command line options at "),
              std::string::npos)
        << rewritten;

    // The rewritten file loads again: a plain run scans the new root.
    auto again = e2e::run_scanner({"-c", (t / "c.yaml").string()}, e2e::in(t.path()));
    ASSERT_TRUE(again.exited && again.status == 0) << describe(again);
    EXPECT_EQ(ok_lines(again.out).size(), 1u) << again.out;
}

// Standard output that stops taking the records fails the scan with status 1, never with the completion line or
// the report: a full disk, or a file past the file size limit (`ulimit -f`, which would end the process by
// SIGXFSZ), with the one line that names the cause; a pipe closed from the start, or by its reader after 3,000
// bytes as `| head -c 3000` does, with no line at all. The tree's big file is one record of some megabytes, far
// more than a pipe holds.
TEST(ProgramScan, RecordsThatStandardOutputDoesNotTakeFailTheScan) {
    TempDir t;
    const fs::path tree = make_tree(t);
    const std::string cert = e2e::read_file(kFixtures / "tree-cert.pem");
    std::string many;
    for (int i = 0; i < 3000; ++i) many += cert;
    e2e::write_file(tree / "many.pem", many);
    e2e::write_file(t / "c.yaml", stdout_config(tree));
    struct Case {
        const char* name;
        e2e::RunOptions options;
        std::string line;  // the last line on standard error, "" for none
    };
    std::vector<Case> cases = {
        {"a full disk", e2e::in(t.path()),
         "Error writing the scan's records to standard output: No space left on device (os error 28)"},
        {"a pipe closed from the start", e2e::in(t.path()), ""},
        {"a pipe its reader closes after 3000 bytes", e2e::in(t.path()), ""},
        {"a file past the file size limit", e2e::in(t.path(), {"sh", "-c", "ulimit -f 64 && exec \"$0\" \"$@\""}),
         "Error writing the scan's records to standard output: File too large (os error 27)"},
    };
    cases[0].options.stdout_path = "/dev/full";
    cases[1].options.close_stdout = true;
    cases[2].options.stdout_limit = 3000;
    cases[3].options.stdout_path = t / "records.txt";
    e2e::write_file(cases[3].options.stdout_path, "");
    for (const auto& c : cases) {
        auto r = e2e::run_scanner({"-c", (t / "c.yaml").string()}, c.options);
        ASSERT_TRUE(r.exited) << c.name << "\n" << describe(r);
        EXPECT_EQ(r.status, 1) << c.name << "\n" << describe(r);
        std::string err = r.err;
        if (!c.line.empty()) {
            EXPECT_TRUE(err.ends_with("\n" + c.line + "\n") || err == c.line + "\n") << c.name << "\n" << err;
            err.resize(err.size() - std::min(err.size(), c.line.size() + 1));
        }
        // Nothing else: no "Error: ..." line, just the progress line's closing.
        expect_only_progress(err);
        EXPECT_EQ(r.err.find("scanning completed"), std::string::npos) << c.name;
        if (c.options.stdout_limit > 0) {
            EXPECT_EQ(r.out.rfind(kBanner, 0), 0u) << c.name << "\n" << r.out;
        }
    }
}

// Standard output carries only the banners and the report when the records go to the accumulator: a full disk
// there costs them and nothing more.
TEST(ProgramScan, WithTheAccumulatorSinkAFullStandardOutputStillDeliversEveryRecord) {
    TempDir t;
    make_tree(t);
    const fs::path record = t / "requests.jsonl";
    TestAccumulator accumulator(record, kFixtures / "pki");
    ASSERT_GT(accumulator.port(), 0) << "the test accumulator did not start";
    e2e::write_file(t / "c.yaml", accumulator_config(t / "tree", accumulator.port()));
    auto options = e2e::in(t.path());
    options.stdout_path = "/dev/full";
    auto r = e2e::run_scanner({"-c", (t / "c.yaml").string()}, options);
    ASSERT_TRUE(r.exited && r.status == 0) << describe(r);
    expect_only_progress(r.err);
    EXPECT_EQ(requests_of(record).size(), 4u) << e2e::read_file(record);  // registration, two records, completion
}

TEST(ProgramScan, DeliversTheFindingsToTheAccumulatorOverHttps) {
    TempDir t;
    make_tree(t);
    const fs::path record = t / "requests.jsonl";
    TestAccumulator accumulator(record, kFixtures / "pki");
    ASSERT_GT(accumulator.port(), 0) << "the test accumulator did not start";
    e2e::write_file(t / "c.yaml", accumulator_config(t / "tree", accumulator.port()));
    auto r = e2e::run_scanner({"-c", (t / "c.yaml").string()}, e2e::in(t.path()));
    ASSERT_TRUE(r.exited && r.status == 0) << describe(r);
    expect_only_progress(r.err);
    // Nothing of the records on standard output: they went to the accumulator.
    EXPECT_TRUE(ok_lines(r.out).empty()) << r.out;
    EXPECT_EQ(r.out.find("Hostname: "), std::string::npos);
    EXPECT_TRUE(has_line(r.out, "  ... scanning completed!")) << r.out;
    EXPECT_NE(r.out.find("\n  extracted_metadata_count: 2 -- "), std::string::npos) << r.out;

    const auto requests = requests_of(record);
    ASSERT_EQ(requests.size(), 4u) << e2e::read_file(record);
    for (const auto& q : requests) {
        EXPECT_EQ(q["method"], "POST");
        EXPECT_TRUE(q["violations"].empty()) << q.dump();
        EXPECT_EQ(q["client_cert_subject"], "CN=e2e scanner") << q.dump();
    }
    // Registration: the agent group and this host's description.
    EXPECT_EQ(requests[0]["path"], "/v1/register_new_scan");
    auto reg = nlohmann::json::parse(requests[0]["body"].get<std::string>());
    EXPECT_TRUE(std::regex_match(reg["agent_group_id"].get<std::string>(),
                                 std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
    const auto header = expected_host_header();
    EXPECT_EQ("Machine id: " + reg["agent_host_info"]["id"].get<std::string>(), header[2]);
    EXPECT_EQ("Hostname: \"" + reg["agent_host_info"]["hostname"].get<std::string>() + "\"", header[0]);
    EXPECT_FALSE(reg["agent_host_info"]["os_string"].get<std::string>().empty());
    // One request per finding, breadth first: the certificate in the root, then its copy below it.
    const std::string permit = "6fa459ea-ee8a-3ca4-894e-db77e160355e";
    const char* files[] = {"/tree/cert.pem", "/tree/sub/again.pem"};
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(requests[1 + i]["path"], "/v1/accumulate_metadata");
        auto body = nlohmann::json::parse(requests[1 + i]["body"].get<std::string>());
        EXPECT_EQ(body["scan_permit"], permit);
        EXPECT_EQ(body["scanned_object"]["Filesystem"]["file_info"]["file_path"], t.path().string() + files[i]);
        EXPECT_EQ(body["scanned_object"]["Filesystem"]["file_info"]["modification_unix_millis"], 1609459200123ull);
    }
    EXPECT_EQ(requests[3]["path"], "/v1/report_scan_completed");
    EXPECT_EQ(requests[3]["body"], "{\"scan_permit\":\"" + permit + "\"}");
}

TEST(ProgramScan, CountsTheRecordsTheAccumulatorRefused) {
    TempDir t;
    const fs::path tree = make_tree(t);
    for (const char* name : {"a.pem", "b.pem", "c.pem"}) fs::copy_file(kFixtures / "tree-cert.pem", tree / name);
    const fs::path record = t / "requests.jsonl";
    e2e::write_file(t / "scenario.json", R"({"/v1/accumulate_metadata": [{"status": 200, "body": "null"},
        {"status": 500, "body": "busy"}, {"status": 200, "body": "null"}, {"status": 503, "body": "later"}]})");
    TestAccumulator accumulator(record, kFixtures / "pki", t / "scenario.json");
    ASSERT_GT(accumulator.port(), 0) << "the test accumulator did not start";
    e2e::write_file(t / "c.yaml", accumulator_config(tree, accumulator.port()));
    auto r = e2e::run_scanner({"-c", (t / "c.yaml").string()}, e2e::in(t.path()));
    // Refused records do not fail the scan; each is one line on standard error and one sink error.
    ASSERT_TRUE(r.exited && r.status == 0) << describe(r);
    EXPECT_NE(r.out.find("\n  extracted_metadata_count: 5 -- "), std::string::npos) << r.out;
    EXPECT_TRUE(r.out.ends_with("\n  sink_errors_count: 2\n\n")) << r.out;
    const std::string refused =
        "AccumulatorClientError { message: \"Bad response when sending out a scanned object\", cause: RequestError "
        "{ message: \"HTTP Error (status ";
    std::size_t lines = 0;
    for (std::size_t at = r.err.find(refused); at != std::string::npos; at = r.err.find(refused, at + 1)) ++lines;
    EXPECT_EQ(lines, 2u) << r.err;
    EXPECT_NE(r.err.find(refused + "500): busy\" } }\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(refused + "503): later\" } }\n"), std::string::npos) << r.err;
    const auto requests = requests_of(record);
    ASSERT_EQ(requests.size(), 7u) << e2e::read_file(record);  // registration, five records, completion
}

}  // namespace
