#include "scanner_main/memory_limit.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "open_file.hpp"

namespace scanner_main {

namespace {

// A limit this large or larger is none (cgroup v1 writes its "none" as 2^63 less a page).
constexpr std::uint64_t kNoLimitFrom = std::uint64_t{1} << 62;

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        const std::size_t at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + 1);
    }
}

bool has_item(std::string_view list, std::string_view item) {
    const auto items = split(list, ',');
    return std::find(items.begin(), items.end(), item) != items.end();
}

// A mountinfo field with its octal escapes (\040 for a space, and the like) undone.
std::string unescape(std::string_view field) {
    auto octal = [](char c) { return c >= '0' && c <= '7'; };
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && octal(field[i + 1]) && octal(field[i + 2]) &&
            octal(field[i + 3])) {
            out.push_back(
                static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
            i += 3;
        } else {
            out.push_back(field[i]);
        }
    }
    return out;
}

// A small file's text. Memory that runs out while it is read is std::bad_alloc, not a file that can't be read: a
// limit left unread for it would leave the scan without its ceiling.
std::optional<std::string> read_small_file(const std::string& path) {
    const OpenFile file(path.c_str());
    if (file.fd < 0) return std::nullopt;
    std::string text;
    for (;;) {
        const std::size_t have = text.size();
        text.resize(have + 4096);
        const ssize_t n = ::read(file.fd, text.data() + have, 4096);
        if (n < 0 && errno == EINTR) {
            text.resize(have);
            continue;
        }
        if (n < 0) return std::nullopt;
        text.resize(have + static_cast<std::size_t>(n));
        if (n == 0) return text;
    }
}

std::optional<std::uint64_t> number(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

// Calls `take(line)` for each line of the file at `path`, read in pieces into a buffer on the stack, so that it
// allocates nothing; false when the file can't be opened or read, or holds a line longer than the buffer.
template <class Take>
bool for_each_line(const char* path, Take&& take) noexcept {
    const OpenFile file(path);
    if (file.fd < 0) return false;
    char buffer[4096];
    std::size_t kept = 0;
    for (;;) {
        const ssize_t n = ::read(file.fd, buffer + kept, sizeof buffer - kept);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        const std::string_view text(buffer, kept + static_cast<std::size_t>(n));
        std::size_t start = 0;
        for (std::size_t end; (end = text.find('\n', start)) != std::string_view::npos; start = end + 1)
            take(text.substr(start, end - start));
        if (n == 0) {
            if (start < text.size()) take(text.substr(start));
            return true;
        }
        kept = text.size() - start;
        if (kept == sizeof buffer) return false;
        std::memmove(buffer, buffer + start, kept);
    }
}

// The value of each "key value" line of a cgroup's memory.stat that `take(key, value)` is given.
template <class Take>
bool for_each_stat(const char* path, Take&& take) noexcept {
    return for_each_line(path, [&take](std::string_view line) {
        const std::size_t space = line.find(' ');
        if (space == std::string_view::npos) return;
        if (const auto value = number(line.substr(space + 1))) take(line.substr(0, space), *value);
    });
}

// The limit a cgroup file holds: a number of bytes, or "max".
std::optional<std::uint64_t> limit_in_file(const std::string& path) {
    const auto text = read_small_file(path);
    if (!text) return std::nullopt;
    std::string_view value = *text;
    while (!value.empty() && (value.back() == '\n' || value.back() == ' ')) value.remove_suffix(1);
    const auto bytes = number(value);
    if (!bytes || *bytes >= kNoLimitFrom) return std::nullopt;
    return bytes;
}

void take_smallest(std::optional<std::uint64_t>& smallest, std::optional<std::uint64_t> limit) {
    if (limit && (!smallest || *limit < *smallest)) smallest = limit;
}

std::optional<std::uint64_t> smallest_of(const std::vector<CgroupLimit>& limits) {
    std::optional<std::uint64_t> smallest;
    for (const CgroupLimit& limit : limits) take_smallest(smallest, limit.bytes);
    return smallest;
}

// Adds `bytes` as a limit charged in the cgroup whose memory.stat is `stat_file`; of two limits on one cgroup the
// smaller holds.
void add_limit(std::vector<CgroupLimit>& limits, std::optional<std::uint64_t> bytes, std::string stat_file, bool v2) {
    if (!bytes) return;
    for (CgroupLimit& limit : limits) {
        if (limit.stat_file != stat_file) continue;
        limit.bytes = std::min(limit.bytes, *bytes);
        return;
    }
    limits.push_back({*bytes, std::move(stat_file), v2});
}

// What the cgroup holds that the kernel can't reclaim (cgroup v1's counts are those of its whole subtree, the
// "total_" ones; cgroup v2's are that already): anonymous memory, shared memory (tmpfs, which has nowhere else to
// go but swap) and pages locked in memory; under v2 besides the kernel's own memory that it can't reclaim (stacks,
// page tables, unreclaimable slab, socket buffers). cgroup v1 doesn't tell the kernel's apart. The page cache is
// left out: the kernel takes it back before it would run out.
std::optional<std::uint64_t> unreclaimable_in(const char* stat_file, bool v2) noexcept {
    static constexpr std::string_view kV1[] = {"total_rss", "total_shmem", "total_unevictable"};
    static constexpr std::string_view kV2[] = {"anon",      "shmem",           "unevictable", "kernel_stack",
                                               "pagetables", "slab_unreclaimable", "sock",        "percpu"};
    std::uint64_t sum = 0;
    const auto take = [&sum](std::span<const std::string_view> keys, std::string_view key, std::uint64_t value) {
        if (std::find(keys.begin(), keys.end(), key) != keys.end()) sum += value;
    };
    const bool read = for_each_stat(stat_file, [&](std::string_view key, std::uint64_t value) {
        if (v2) take(kV2, key, value);
        else take(kV1, key, value);
    });
    if (!read) return std::nullopt;
    return sum;
}

struct CgroupMount {
    std::string root;         // the cgroup the mount shows at its mount point
    std::string mount_point;
    bool v2 = false;
};

std::vector<CgroupMount> cgroup_mounts(std::string_view mountinfo) {
    std::vector<CgroupMount> mounts;
    for (std::string_view line : split(mountinfo, '\n')) {
        const auto fields = split(line, ' ');
        const auto dash = std::find(fields.begin(), fields.end(), std::string_view("-"));
        if (fields.size() < 5 || dash == fields.end() || fields.end() - dash < 4 || dash - fields.begin() < 6) continue;
        const std::string_view type = dash[1];
        const bool v2 = type == "cgroup2";
        if (!v2 && !(type == "cgroup" && has_item(dash[3], "memory"))) continue;
        mounts.push_back({unescape(fields[3]), unescape(fields[4]), v2});
    }
    return mounts;
}

std::optional<std::uint64_t> soft_limit(int resource) {
    rlimit limit{};
    if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
    return static_cast<std::uint64_t>(limit.rlim_cur);
}

}  // namespace

std::string OwnCgroup::dir(std::size_t depth) const {
    std::string dir = mount_point;
    for (std::size_t i = 0; i < depth && i < below.size(); ++i) (dir += '/') += below[i];
    return dir;
}

std::vector<OwnCgroup> own_memory_cgroups(std::string_view proc_self_cgroup, std::string_view proc_self_mountinfo) {
    // The process's cgroup in the unified hierarchy (v2) and in the memory controller's (v1).
    std::optional<std::string_view> v2_path, v1_path;
    for (std::string_view line : split(proc_self_cgroup, '\n')) {
        const std::size_t first = line.find(':');
        const std::size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
        if (second == std::string_view::npos) continue;
        const std::string_view controllers = line.substr(first + 1, second - first - 1);
        const std::string_view path = line.substr(second + 1);
        if (line.substr(0, first) == "0" && controllers.empty()) v2_path = path;
        else if (has_item(controllers, "memory")) v1_path = path;
    }
    std::vector<OwnCgroup> own;
    for (const CgroupMount& mount : cgroup_mounts(proc_self_mountinfo)) {
        const std::optional<std::string_view> path = mount.v2 ? v2_path : v1_path;
        if (!path) continue;
        // The path below the mount's root; a cgroup outside what the mount shows (another namespace's) is
        // seen from the mount point only.
        std::string_view below = *path;
        const std::string_view root = mount.root == "/" ? std::string_view() : std::string_view(mount.root);
        if (below.starts_with(root) && (below.size() == root.size() || below[root.size()] == '/'))
            below.remove_prefix(root.size());
        else
            below = {};
        OwnCgroup cgroup{mount.mount_point, {}, mount.v2};
        for (std::string_view name : split(below, '/')) {
            if (name == "..") {
                cgroup.below.clear();
                break;
            }
            if (!name.empty() && name != ".") cgroup.below.emplace_back(name);
        }
        own.push_back(std::move(cgroup));
    }
    return own;
}

std::vector<CgroupLimit> cgroup_memory_limits(std::string_view proc_self_cgroup, std::string_view proc_self_mountinfo) {
    std::vector<CgroupLimit> limits;
    for (const OwnCgroup& cgroup : own_memory_cgroups(proc_self_cgroup, proc_self_mountinfo)) {
        for (std::size_t depth = cgroup.below.size() + 1; depth-- > 0;) {
            const std::string dir = cgroup.dir(depth);
            const std::string stat_file = dir + "/memory.stat";
            if (cgroup.v2) {
                add_limit(limits, limit_in_file(dir + "/memory.max"), stat_file, true);
                add_limit(limits, limit_in_file(dir + "/memory.high"), stat_file, true);
            } else {
                add_limit(limits, limit_in_file(dir + "/memory.limit_in_bytes"), stat_file, false);
            }
        }
        if (cgroup.v2) continue;
        // cgroup v1 says in the process's own cgroup's memory.stat the smallest limit of the cgroup and its
        // ancestors, the kernel's own reckoning, which holds those the mount doesn't show as well (a container's
        // view begins at its own cgroup). Memory and swap together are limited no lower than memory alone, but
        // where that limit is the smaller, it holds.
        const std::string stat_file = cgroup.dir() + "/memory.stat";
        std::optional<std::uint64_t> hierarchical;
        (void)for_each_stat(stat_file.c_str(), [&hierarchical](std::string_view key, std::uint64_t value) {
            if ((key == "hierarchical_memory_limit" || key == "hierarchical_memsw_limit") && value < kNoLimitFrom)
                take_smallest(hierarchical, value);
        });
        add_limit(limits, hierarchical, stat_file, false);
    }
    return limits;
}

std::optional<std::uint64_t> cgroup_memory_limit(std::string_view proc_self_cgroup,
                                                 std::string_view proc_self_mountinfo) {
    return smallest_of(cgroup_memory_limits(proc_self_cgroup, proc_self_mountinfo));
}

MemoryLimits find_memory_limits() {
    MemoryLimits limits;
    const auto cgroup = read_small_file("/proc/self/cgroup");
    const auto mountinfo = read_small_file("/proc/self/mountinfo");
    if (cgroup && mountinfo) limits.cgroups = cgroup_memory_limits(*cgroup, *mountinfo);
    limits.cgroup = smallest_of(limits.cgroups);
    limits.address_space = soft_limit(RLIMIT_AS);
    limits.data = soft_limit(RLIMIT_DATA);
    return limits;
}

std::optional<std::uint64_t> own_unreclaimable_memory(const char* proc_self_statm) noexcept {
    // Its resident pages less those shared with files: its anonymous memory.
    std::uint64_t fields[3] = {};
    std::size_t count = 0;
    const bool read = for_each_line(proc_self_statm, [&](std::string_view line) {
        while (count < 3 && !line.empty()) {
            const std::size_t space = line.find(' ');
            const auto value = number(line.substr(0, space));
            if (!value) return;
            fields[count++] = *value;
            line.remove_prefix(space == std::string_view::npos ? line.size() : space + 1);
        }
    });
    if (!read || count < 3) return std::nullopt;
    const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    return fields[1] > fields[2] ? (fields[1] - fields[2]) * page : 0;
}

std::optional<std::uint64_t> ceiling_beside_others(const std::vector<CgroupLimit>& limits, std::uint64_t threads,
                                                   const char* proc_self_statm) noexcept {
    std::optional<std::uint64_t> smallest;
    for (const CgroupLimit& limit : limits) {
        // The process's own memory read before and after its cgroup's, the smaller of the two taken: what it
        // let go of meanwhile is counted as the others', never what it took as theirs.
        const auto before = own_unreclaimable_memory(proc_self_statm);
        const auto cgroup = unreclaimable_in(limit.stat_file.c_str(), limit.v2);
        const auto after = own_unreclaimable_memory(proc_self_statm);
        if (!before || !cgroup || !after) return std::nullopt;
        const std::uint64_t own = std::min(*before, *after);
        const std::uint64_t others = *cgroup > own ? *cgroup - own : 0;
        const std::uint64_t alone = cgroup_heap_ceiling(limit.bytes, threads);
        take_smallest(smallest, alone > others ? alone - others : 0);
    }
    return smallest;
}

namespace {

constexpr std::uint64_t MiB = std::uint64_t{1} << 20;

// The ceiling under one limit with `room` for what is not heap: besides that room, an eighth (malloc's rounding of
// each block, and the memory it keeps of the blocks freed, spread over its arenas, in holes between blocks still
// held); at least a quarter of the limit.
std::uint64_t ceiling_under(std::uint64_t limit, std::uint64_t room) {
    const std::uint64_t margin = room + limit / 8;
    return std::max(limit / 4, limit > margin ? limit - margin : 0);
}

}  // namespace

std::uint64_t cgroup_charge_beside_the_heap(std::uint64_t threads) noexcept {
    // Measured on scans of /usr and /etc under cgroup v1 limits of 4 to 20 MiB (memory.max_usage_in_bytes,
    // memory.kmem.max_usage_in_bytes, memory.stat's mapped_file, and RssAnon of /proc/<pid>/status), with the
    // binary and its libraries read afresh into the scan's cgroup, as a container's image is: the code in use
    // comes down to 3.3 to 3.5 MiB when memory is short (some 14 MiB are mapped when it isn't), the libraries'
    // data and relocations, malloc's first heap, the main thread's stack and the kernel's memory of the process
    // make 2.5 MiB. Each thread adds 8 KiB of stack touched and 16 KiB of kernel stack when idle (a runtime
    // worker), and a working one besides its deeper stack, its arena's share and up to 64 KiB allocated that the
    // ceiling has not counted yet (heap_ceiling.hpp): 48 KiB a thread on the whole.
    constexpr std::uint64_t kCodeInUse = 3584 * 1024;
    constexpr std::uint64_t kProgram = 2560 * 1024;
    constexpr std::uint64_t kEachThread = 48 * 1024;
    return kCodeInUse + kProgram + threads * kEachThread;
}

std::uint64_t cgroup_heap_ceiling(std::uint64_t limit, std::uint64_t threads) noexcept {
    // The kernel charges a cgroup with the pages the process touches: the binary's and the libraries' (some
    // 14 MiB of a scan), the stacks' and page tables' and what is allocated past operator new and OpenSSL (the
    // directories' buffers, ICU's and libcurl's memory); the page cache of the files read is charged too, but the
    // kernel takes it back before it runs out. Under a small limit the kernel takes back the code not in use as
    // well, and what it can't take back is what the process is charged beside its heap.
    const std::uint64_t small = limit / 8 + cgroup_charge_beside_the_heap(threads);
    return std::min(ceiling_under(limit, 24 * MiB), limit > small ? limit - small : 0);
}

std::optional<std::uint64_t> heap_ceiling_under(const MemoryLimits& limits, const ProcessShape& shape) {
    const std::uint64_t stacks = shape.threads * shape.thread_stack_bytes;
    std::optional<std::uint64_t> smallest;
    if (limits.cgroup) take_smallest(smallest, cgroup_heap_ceiling(*limits.cgroup, shape.threads));
    // Every mapping counts, touched or not: the binary and the libraries (some 58 MiB), the thread stacks whole,
    // and each malloc arena besides the first reserves 64 MiB.
    if (limits.address_space)
        take_smallest(smallest, ceiling_under(*limits.address_space,
                                              64 * MiB + stacks + (shape.malloc_arenas - 1) * 64 * MiB));
    // Writable private mappings count: the libraries' data and the thread stacks whole.
    if (limits.data) take_smallest(smallest, ceiling_under(*limits.data, 16 * MiB + stacks));
    return smallest;
}

}  // namespace scanner_main
