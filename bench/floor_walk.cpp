// bench_floor_walk: the least work any scanner of a tree has to do.
//
// Walks every root given on the command line, depth first, without following symbolic links, and for every
// regular file opens it, reads at most 1024 bytes, fstat()s it and closes it. Directories are opened with
// openat() relative to their parent, so no path text is built per file. It is single-threaded on purpose:
// it is the yardstick the scanner's time is compared with in run_bench.sh.
//
// Prints one line: files, directories, bytes read, errors and elapsed seconds.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace {

struct Counts {
  std::uint64_t files = 0;
  std::uint64_t directories = 0;
  std::uint64_t bytes = 0;
  std::uint64_t errors = 0;
  std::uint64_t size_sum = 0;  // from fstat, so the call can't be dropped
};

char buffer[1024];

void visit_file(int parent, const char* name, Counts& counts) {
  const int fd = ::openat(parent, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
  if (fd < 0) {
    ++counts.errors;
    return;
  }
  const ssize_t got = ::read(fd, buffer, sizeof buffer);
  if (got < 0) {
    ++counts.errors;
  } else {
    counts.bytes += static_cast<std::uint64_t>(got);
  }
  struct stat st {};
  if (::fstat(fd, &st) == 0) {
    counts.size_sum += static_cast<std::uint64_t>(st.st_size);
  } else {
    ++counts.errors;
  }
  ::close(fd);
  ++counts.files;
}

// `dir_fd` is owned by this call and closed by closedir().
void walk(int dir_fd, Counts& counts) {
  DIR* dir = ::fdopendir(dir_fd);
  if (dir == nullptr) {
    ::close(dir_fd);
    ++counts.errors;
    return;
  }
  ++counts.directories;
  while (const dirent* entry = ::readdir(dir)) {
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(::dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        ++counts.errors;
        continue;
      }
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
    }
    if (type == DT_DIR) {
      const int child = ::openat(::dirfd(dir), name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
      if (child < 0) {
        ++counts.errors;
        continue;
      }
      walk(child, counts);
    } else if (type == DT_REG) {
      visit_file(::dirfd(dir), name, counts);
    }
  }
  ::closedir(dir);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s ROOT [ROOT ...]\n", argv[0]);
    return 2;
  }
  Counts counts;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 1; i < argc; ++i) {
    const int fd = ::open(argv[i], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      std::fprintf(stderr, "%s: %s\n", argv[i], std::strerror(errno));
      return 1;
    }
    walk(fd, counts);
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  std::printf("files=%" PRIu64 " directories=%" PRIu64 " bytes_read=%" PRIu64 " errors=%" PRIu64 " size_sum=%" PRIu64
              " seconds=%.6f\n",
              counts.files, counts.directories, counts.bytes, counts.errors, counts.size_sum, elapsed.count());
  return counts.errors == 0 ? 0 : 1;
}
