/*
 * Wraps the C allocation functions for a program linked with --wrap: each __wrap_ function asks
 * fails_now whether this call fails, then returns null (or ENOMEM) or forwards to the __real_
 * function. Only the thread that called arm is counted. run_main arms the child's main thread when
 * the run starts and, when it ends, writes that thread's count to a file, because the child's
 * memory goes away with it. OpenSSL's allocator is pointed at the real functions during static
 * initialisation, so its allocations are neither counted nor failed.
 */
#include "failing_mallocs.hpp"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <fstream>

#include "scanner_core_common_impls/openssl_allocation_watch.hpp"

extern "C" {
// The linker resolves these to the unwrapped C library functions.
void* __real_malloc(std::size_t size);
void* __real_calloc(std::size_t count, std::size_t size);
void* __real_realloc(void* pointer, std::size_t size);
int __real_posix_memalign(void** pointer, std::size_t alignment, std::size_t size);
}

namespace failing_mallocs {

namespace {

// Only the armed thread reads or changes the counts (a thread-local flag in static storage, which takes no memory).
thread_local bool t_armed = false;
long asked = 0;
long failing_at = 0;
bool keep = false;

// With failing_at 3: calls 1 and 2 succeed and 3 fails; call 4 onward succeeds, or also fails when
// keep is set. With failing_at 0 calls are still counted but none fails.
bool fails_now() {
    if (!t_armed) return false;
    ++asked;
    return failing_at > 0 && (asked == failing_at || (keep && asked > failing_at));
}

}  // namespace

void arm(long nth, bool keep_failing) {
    asked = 0;
    failing_at = nth;
    keep = keep_failing;
    t_armed = true;
}

long allocations() { return asked; }

// The static local makes the install happen once, on the first call.
bool openssl_kept_apart() {
    static const bool apart =
        scanner_core_common_impls::install_openssl_allocation_watch({__real_malloc, __real_realloc, std::free});
    return apart;
}

main_in_child::Run run_main(const std::vector<std::string>& args, const std::filesystem::path& dir, long nth,
                            bool keep_failing, const scan_pipeline::local_fs_pipeline::PipelineOptions& options,
                            long* counted) {
    const std::filesystem::path count = dir / "count";
    // Removed first so a stale count from an earlier run can't be read back.
    std::filesystem::remove(count);
    main_in_child::Run r = main_in_child::run(
        args, dir, [&] { arm(nth, keep_failing); }, options,
        [&] {
            // Read before arm(0), which resets the count; arm(0) stops failures so that writing
            // the file can allocate.
            const long n = allocations();
            arm(0);
            std::ofstream(count) << n;
        });
    if (counted != nullptr) {
        std::ifstream in(count);
        in >> *counted;
    }
    return r;
}

namespace {
// Before anything of the test program has OpenSSL allocate.
const bool kept_apart_at_start = openssl_kept_apart();
}  // namespace

}  // namespace failing_mallocs

using failing_mallocs::fails_now;

extern "C" {

void* __wrap_malloc(std::size_t size) { return fails_now() ? nullptr : __real_malloc(size); }

void* __wrap_calloc(std::size_t count, std::size_t size) { return fails_now() ? nullptr : __real_calloc(count, size); }

void* __wrap_realloc(void* pointer, std::size_t size) {
    return fails_now() ? nullptr : __real_realloc(pointer, size);
}

int __wrap_posix_memalign(void** pointer, std::size_t alignment, std::size_t size) {
    return fails_now() ? ENOMEM : __real_posix_memalign(pointer, alignment, size);
}

}  // extern "C"
