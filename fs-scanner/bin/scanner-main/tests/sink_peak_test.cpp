// The most the program's main body holds from operator new (heap_ceiling.hpp) while it scans one large file of
// certificates, in a child of this test program, with the standard-output sink and with the accumulator sink.

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "main_in_child.hpp"
#include "scanner_main/heap_ceiling.hpp"
#include "test_accumulator_process.hpp"
#include "test_support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

// Runs the program's main with the configuration `config` in a child; answers the most it held from operator new
// beyond what it held at the start, or 0 when the run failed.
std::size_t peak_of_scan(const fs::path& config, const fs::path& dir) {
    namespace ceiling = scanner_main::heap_ceiling;
    const fs::path peak = dir / "peak";
    std::int64_t start = 0;  // the child's
    const main_in_child::Run r = main_in_child::run(
        {"tessaval-fs-scanner", "-c", config.string()}, dir,
        [&] {
            ceiling::lower_to(std::uint64_t{1} << 40);  // a ceiling far away: the bytes are counted from now on
            start = ceiling::held();
            ceiling::reset_peak();
        },
        {}, [&] { test_support::write_file(peak, std::to_string(ceiling::peak() - start)); });
    EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << "status " << r.status << "\n" << r.out;
    if (!fs::exists(peak)) return 0;
    return std::stoull(test_support::read_file(peak));
}

// The accumulator's request body is written an element of the record's list at a time as it is sent: its peak
// is the standard-output sink's, give or take a little, not that and the whole body of some megabytes more.
TEST(ProgramSinkPeak, TheAccumulatorSinkPeaksLikeTheStandardOutputOne) {
    test_support::TempDir t;
    const fs::path tree = t / "tree";
    fs::create_directories(tree);
    const std::string cert = test_support::read_file(fs::path(FIXTURES_DIR) / "tree-cert.pem");
    std::string big;
    while (big.size() < (std::size_t{8} << 20)) big += cert;
    t.write("tree/big.pem", big);
    const std::string roots = "included_root_paths:\n- " + tree.string() + "\nexcluded_path_regexes: []\n";
    t.write("stdout.yaml", roots + "send_to_stdout: true\n");
    fs_accumulator_test::TestAccumulator accumulator;
    ASSERT_GT(accumulator.port(), 0) << "the test accumulator did not start";
    t.write("accumulator.yaml",
            roots + "send_to_stdout: false\nhost: 127.0.0.1\nport: " + std::to_string(accumulator.port()) + "\n");

    const std::size_t to_stdout = peak_of_scan(t / "stdout.yaml", t.path());
    const std::size_t to_accumulator = peak_of_scan(t / "accumulator.yaml", t.path());
    ASSERT_GT(to_stdout, big.size());
    const auto requests = accumulator.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_GT(requests[1]["body"].get<std::string>().size(), big.size() / 2);
    EXPECT_LT(to_accumulator, to_stdout + big.size() / 4)
        << "standard output: " << to_stdout << " bytes, accumulator: " << to_accumulator << " bytes";
}

}  // namespace
