// The program's heap ceiling (heap_ceiling.hpp), which this test program has as the program has it: what
// operator new and the OpenSSL functions may hold, and the program's main body in a child under a ceiling set
// before it starts: a large PEM file whose copies don't fit, and a small certificate after it.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "main_in_child.hpp"
#include "model_types/memory_relief.hpp"
#include "scanner_main/heap_ceiling.hpp"
#include "scanner_main/process_memory.hpp"
#include "scanner_main/scanner_main.hpp"
#include "test_support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t MiB = std::size_t{1} << 20;

// Where the checks put what they allocate, so that no allocation is left out as unused.
void* volatile kept = nullptr;

// Runs `body` in a child (a ceiling can't be raised again) and answers its exit status: what `body` answers,
// 0 when every check held.
int in_child(int (*body)()) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(body());
    int status = -1;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + status;
}

// An allocation past the ceiling fails: operator new throws std::bad_alloc, a nothrow new and the OpenSSL
// functions answer null (a realloc that can't grow keeps its block); what is freed may be allocated again.
TEST(HeapCeiling, AnAllocationPastItFailsUntilMemoryIsGivenBack) {
    EXPECT_EQ(in_child([] {
                  namespace ceiling = scanner_main::heap_ceiling;
                  if (ceiling::ceiling()) return 1;
                  ceiling::lower_to(16 * MiB);
                  ceiling::lower_to(1024 * MiB);
                  if (ceiling::ceiling() != 16 * MiB) return 2;
                  char* ten = new char[10 * MiB];
                  kept = ten;
                  if (ceiling::held() < static_cast<std::int64_t>(10 * MiB)) return 3;
                  try {
                      kept = new char[10 * MiB];
                      return 4;
                  } catch (const std::bad_alloc&) {
                  }
                  kept = new (std::nothrow) char[10 * MiB];
                  if (kept != nullptr) return 5;
                  try {
                      std::vector<char> grown(10 * MiB);
                      kept = grown.data();
                      return 6;
                  } catch (const std::bad_alloc&) {
                  }
                  const auto openssl = ceiling::allocation_functions();
                  kept = openssl.allocate(10 * MiB);
                  if (kept != nullptr) return 7;
                  void* one = openssl.allocate(MiB);
                  if (one == nullptr) return 8;
                  if (openssl.reallocate(one, 10 * MiB) != nullptr) return 9;
                  delete[] ten;
                  void* eleven = openssl.reallocate(one, 11 * MiB);
                  if (eleven == nullptr) return 10;
                  openssl.release(eleven);
                  char* fifteen = new char[15 * MiB];
                  kept = fifteen;
                  delete[] fifteen;
                  return ceiling::held() < static_cast<std::int64_t>(MiB) ? 0 : 11;
              }),
              0);
}

// The ceiling that what others hold leaves follows them down and up again, never above the ceiling set.
TEST(HeapCeiling, TheCeilingFollowedGoesDownAndUpUnderTheOneSet) {
    EXPECT_EQ(in_child([] {
                  namespace ceiling = scanner_main::heap_ceiling;
                  ceiling::lower_to(64 * MiB);
                  ceiling::follow(16 * MiB);
                  if (ceiling::ceiling() != 16 * MiB) return 1;
                  char* ten = new char[10 * MiB];
                  kept = ten;
                  try {
                      kept = new char[10 * MiB];
                      return 2;
                  } catch (const std::bad_alloc&) {
                  }
                  ceiling::follow(32 * MiB);
                  if (ceiling::ceiling() != 32 * MiB) return 3;
                  char* more = new char[10 * MiB];
                  ceiling::follow(1024 * MiB);
                  if (ceiling::ceiling() != 64 * MiB) return 4;
                  ceiling::lower_to(48 * MiB);
                  if (ceiling::ceiling() != 48 * MiB) return 5;
                  ceiling::follow(8 * MiB);
                  if (ceiling::ceiling() != 8 * MiB) return 6;
                  delete[] more;
                  delete[] ten;
                  return 0;
              }),
              0);
}

// Memory that runs out while the limits are found, at the first try and at the second: the program can't go on
// without its limits, and the line it ends with says where memory ran out. In a child whose address space is used
// up (AddressSanitizer reserves too much of it to start with: its build skips this).
TEST(ProcessMemory, MemoryThatRunsOutWhileTheLimitsAreFoundIsSaid) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "an address-space limit does not go with AddressSanitizer";
#endif
    EXPECT_EQ(in_child([] {
                  std::uint64_t pages = 0;
                  if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
                      if (std::fscanf(statm, "%lu", &pages) != 1) pages = 0;
                      std::fclose(statm);
                  }
                  if (pages == 0) return 1;
                  const rlimit used_up{pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)), RLIM_INFINITY};
                  if (::setrlimit(RLIMIT_AS, &used_up) != 0) return 2;
                  // What malloc still has at hand is taken too.
                  for (std::size_t size : {std::size_t{1} << 16, std::size_t{1} << 10, std::size_t{16}})
                      for (void* p = std::malloc(size); p != nullptr; p = std::malloc(size)) kept = p;
                  try {
                      scanner_main::set_up_process_memory();
                      return 3;
                  } catch (const model_types::memory_relief::OutOfMemoryAt& e) {
                      return std::string_view(e.what()) == "Out of memory while finding the memory limits" ? 0 : 4;
                  } catch (const std::bad_alloc&) {
                      return 5;
                  }
              }),
              0);
}

// Memory that runs out in the middle of a file is that file's one error item, counted; the file after it gives
// its record, and the scan completes. (Under a limit of the whole address space, `prlimit --as`, the program
// does the same: ProgramMemoryLimit in the end-to-end tests, which a build without AddressSanitizer runs.)
TEST(ProgramHeapLimit, ALargePemFileIsAnErrorItemAndTheCertificateAfterItIsReported) {
    test_support::TempDir t;
    const fs::path tree = t / "tree";
    fs::create_directories(tree / "sub");
    const std::string cert = test_support::read_file(fs::path(FIXTURES_DIR) / "tree-cert.pem");
    std::string big;
    while (big.size() < (std::size_t{64} << 20)) big += cert;
    t.write("tree/big.pem", big);
    big = {};
    t.write("tree/sub/small.pem", cert);
    t.write("c.yaml", "included_root_paths:\n- " + tree.string() + "\nexcluded_path_regexes: []\nsend_to_stdout: true\n");

    const std::size_t heap = std::size_t{96} << 20;
    const main_in_child::Run r = main_in_child::run({"tessaval-fs-scanner", "-c", (t / "c.yaml").string()}, t.path(),
                                                    [heap] { scanner_main::heap_ceiling::lower_to(heap); });
    const std::string& out = r.out;
    ASSERT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << "status " << r.status << "\n" << out << r.err;
    const std::vector<std::string>& records = r.records;
    const std::vector<std::string>& errors = r.errors;
    bool counted = false, completed = false;
    for (const std::string& line : r.lines) {
        counted = counted || line == "  extraction_errors_count: 1";
        completed = completed || line == "  ... scanning completed!";
    }
    EXPECT_EQ(errors, (std::vector<std::string>{
                          "Err(MiscError { message: \"`perform_local_fs_scan()`: Out of memory while inspecting file \\\"" +
                          (tree / "big.pem").string() + "\\\"\" })"}))
        << out;
    ASSERT_EQ(records.size(), 1u) << out;
    EXPECT_NE(records[0].find("file_path: \"" + (tree / "sub" / "small.pem").string() + "\""), std::string::npos);
    EXPECT_NE(records[0].find("metadata: Certificate("), std::string::npos) << records[0];
    EXPECT_TRUE(counted) << out;
    EXPECT_TRUE(completed) << out;
}

// A JWK whose large member is named twice: the value the second replaces is let go of without memory, as the rest
// of the tree is (nlohmann's own destructor would copy its 2 million elements to a list first, and an allocation
// that fails there ends the process). Under each ceiling, from one the tree doesn't fit in to one it fits in with
// room, the JWK gives its record or its one out-of-memory item, and the certificate beside it its record.
TEST(ProgramHeapLimit, AJwkWhoseLargeMemberIsNamedTwiceIsItsRecordOrItsErrorItem) {
    test_support::TempDir t;
    const fs::path tree = t / "tree";
    fs::create_directories(tree / "sub");
    {
        std::string jwk = "{\"kty\":\"oct\",\"alg\":\"HS256\",\"x\":[0";
        while (jwk.size() < 4 * MiB) jwk += ",0";
        jwk += "],\"x\":1}\n";
        t.write("tree/jwk.json", jwk);
    }
    t.write("tree/sub/small.pem", test_support::read_file(fs::path(FIXTURES_DIR) / "tree-cert.pem"));
    t.write("c.yaml", "included_root_paths:\n- " + tree.string() + "\nexcluded_path_regexes: []\nsend_to_stdout: true\n");
    const std::string jwk_path = "file_path: \"" + (tree / "jwk.json").string() + "\"";
    const std::string item = "Err(MiscError { message: \"`perform_local_fs_scan()`: Out of memory while inspecting file "
                             "\\\"" + (tree / "jwk.json").string() + "\\\"\" })";
    for (const std::size_t heap : {48 * MiB, 64 * MiB, 128 * MiB}) {
        const main_in_child::Run r = main_in_child::run({"tessaval-fs-scanner", "-c", (t / "c.yaml").string()},
                                                        t.path(), [heap] { scanner_main::heap_ceiling::lower_to(heap); });
        const std::string under = "under " + std::to_string(heap / MiB) + " MiB";
        ASSERT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << under << ": status " << r.status << "\n" << r.err;
        const bool jwk_record = std::any_of(r.records.begin(), r.records.end(), [&](const std::string& line) {
            return line.find(jwk_path) != std::string::npos && line.find("SymmetricKey(") != std::string::npos &&
                   line.find("HmacSha") != std::string::npos;
        });
        EXPECT_EQ(r.records.size(), jwk_record ? 2u : 1u) << under << "\n" << r.out;
        EXPECT_EQ(r.errors, jwk_record ? std::vector<std::string>{} : std::vector<std::string>{item}) << under << "\n" << r.out;
    }
}

}  // namespace
