#include "scanner_main/memory_limit.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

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

std::optional<std::string> read_small_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return text;
}

// The limit a cgroup file holds: a number of bytes, or "max".
std::optional<std::uint64_t> limit_in_file(const std::string& path) {
    const auto text = read_small_file(path);
    if (!text) return std::nullopt;
    std::string_view value = *text;
    while (!value.empty() && (value.back() == '\n' || value.back() == ' ')) value.remove_suffix(1);
    std::uint64_t bytes = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), bytes);
    if (error != std::errc() || end != value.data() + value.size() || value.empty() || bytes >= kNoLimitFrom)
        return std::nullopt;
    return bytes;
}

void take_smallest(std::optional<std::uint64_t>& smallest, std::optional<std::uint64_t> limit) {
    if (limit && (!smallest || *limit < *smallest)) smallest = limit;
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

std::optional<std::uint64_t> cgroup_memory_limit(std::string_view proc_self_cgroup,
                                                 std::string_view proc_self_mountinfo) {
    std::optional<std::uint64_t> smallest;
    for (const OwnCgroup& cgroup : own_memory_cgroups(proc_self_cgroup, proc_self_mountinfo)) {
        for (std::size_t depth = cgroup.below.size() + 1; depth-- > 0;) {
            const std::string dir = cgroup.dir(depth);
            if (cgroup.v2) {
                take_smallest(smallest, limit_in_file(dir + "/memory.max"));
                take_smallest(smallest, limit_in_file(dir + "/memory.high"));
            } else {
                take_smallest(smallest, limit_in_file(dir + "/memory.limit_in_bytes"));
            }
        }
    }
    return smallest;
}

MemoryLimits find_memory_limits() {
    MemoryLimits limits;
    const auto cgroup = read_small_file("/proc/self/cgroup");
    const auto mountinfo = read_small_file("/proc/self/mountinfo");
    if (cgroup && mountinfo) limits.cgroup = cgroup_memory_limit(*cgroup, *mountinfo);
    limits.address_space = soft_limit(RLIMIT_AS);
    limits.data = soft_limit(RLIMIT_DATA);
    return limits;
}

std::optional<std::uint64_t> heap_ceiling_under(const MemoryLimits& limits, const ProcessShape& shape) {
    constexpr std::uint64_t MiB = std::uint64_t{1} << 20;
    const std::uint64_t stacks = shape.threads * shape.thread_stack_bytes;
    std::optional<std::uint64_t> smallest;
    auto under = [&smallest](std::optional<std::uint64_t> limit, std::uint64_t room) {
        if (!limit) return;
        // Besides the room for what is not heap, an eighth: malloc's rounding of each block, and the memory it
        // keeps of the blocks freed (spread over its arenas, in holes between blocks still held).
        const std::uint64_t margin = room + *limit / 8;
        take_smallest(smallest, std::max(*limit / 4, *limit > margin ? *limit - margin : 0));
    };
    // The kernel charges a cgroup with the pages the process touches: the binary's and the libraries' (some
    // 14 MiB of a scan), the stacks' and page tables' and what is allocated past operator new and OpenSSL (the
    // directories' buffers, ICU's and libcurl's memory); the page cache of the files read is charged too, but the
    // kernel takes it back before it runs out.
    under(limits.cgroup, 24 * MiB);
    // Every mapping counts, touched or not: the binary and the libraries (some 58 MiB), the thread stacks whole,
    // and each malloc arena besides the first reserves 64 MiB.
    under(limits.address_space, 64 * MiB + stacks + (shape.malloc_arenas - 1) * 64 * MiB);
    // Writable private mappings count: the libraries' data and the thread stacks whole.
    under(limits.data, 16 * MiB + stacks);
    return smallest;
}

}  // namespace scanner_main
