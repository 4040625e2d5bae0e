#pragma once
// The C allocation functions as the objects linked into a test program call them (the program is linked with
// failing_mallocs_link_options: --wrap of malloc, calloc, realloc and posix_memalign), which can be told to fail on
// the thread that arms them: once, at its Nth allocation, or at every one from the Nth on. The program's operator
// new and OpenSSL's allocation functions allocate with malloc (heap_ceiling.cpp), so they fail with it; the C
// library's own allocations don't.

#include <filesystem>
#include <string>
#include <vector>

#include "main_in_child.hpp"

namespace failing_mallocs {

// From now on the calling thread's allocations are counted, and its `nth` (counting from 1) fails, or every one
// from the `nth` on when `keep_failing`; 0 fails none.
void arm(long nth, bool keep_failing = false);

// The allocations the armed thread has asked for since it was armed (those that failed included).
long allocations();

// OpenSSL allocates with the C library's own functions, never failing (installed before the program's own, which
// then leaves them): OpenSSL's set-up makes most of a run's allocations, and any of them failing ends the run at its
// start (openssl_set_up_test.cpp shows that it ends soundly). Whether that holds; the first call installs them.
bool openssl_kept_apart();

// The program's main run in a child (main_in_child::run) whose main thread is armed at its start: its `nth`
// allocation fails (every one from there on when `keep_failing`; none for 0). `counted`, when given, is how many
// allocations the main thread asked for (the file "count" of `dir` carries it back).
main_in_child::Run run_main(const std::vector<std::string>& args, const std::filesystem::path& dir, long nth,
                            bool keep_failing, const scan_pipeline::local_fs_pipeline::PipelineOptions& options,
                            long* counted = nullptr);

}  // namespace failing_mallocs
