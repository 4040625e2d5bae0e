#pragma once
// Running part of a test as the unprivileged user "nobody", for tests of what a scanner that is not
// root can and can't do. Only a test that runs as root can drop to that user; the others skip.

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "test_support/temp_dir.hpp"

namespace test_support {

struct UserIds {
    uid_t uid;
    gid_t gid;
};

// The ids of the user "nobody" and its group; nullopt when the test can't run as it (not root, or no such
// user).
inline std::optional<UserIds> nobody_ids() {
    if (::geteuid() != 0) return std::nullopt;
    const passwd* pw = ::getpwnam("nobody");
    if (pw == nullptr) return std::nullopt;
    return UserIds{pw->pw_uid, pw->pw_gid};
}

// Runs `body` in a forked child process as nobody (its own group only), its standard error sent to
// `stderr_file` when one is given. Answers the child's exit status: the value `body` answers; 126 when the
// child couldn't become nobody; -1 when a signal ended it. For a test that nobody_ids() lets run.
inline int run_as_nobody(const std::function<int()>& body, const std::filesystem::path& stderr_file = {}) {
    const auto ids = nobody_ids();
    if (!ids) return 126;
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (!stderr_file.empty()) {
            const int fd = ::open(stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0 || ::dup2(fd, STDERR_FILENO) < 0) ::_exit(126);
        }
        if (::setgroups(0, nullptr) != 0 || ::setgid(ids->gid) != 0 || ::setuid(ids->uid) != 0 ||
            ::geteuid() != ids->uid) {
            ::_exit(126);
        }
        ::_exit(body());
    }
    if (pid < 0) return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Sets owner, group and mode of a path (not following a symbolic link for the owner); false on a failure.
inline bool set_owner_and_mode(const std::filesystem::path& path, uid_t uid, gid_t gid, mode_t mode) {
    return ::lchown(path.c_str(), uid, gid) == 0 && ::chmod(path.c_str(), mode) == 0;
}

// A directory and a file in it, with the owners and modes a test of a writer that is not root needs.
struct OwnedFile {
    UserIds dir_owner;
    UserIds file_owner;
    mode_t file_mode;
    bool lock_file = false;  // a root-owned, read-only "<file>.lock" beside the file
};

// Makes `dir` (mode 0755, in a directory that must exist) and the file `name` in it holding `text`, as `setup`
// says; answers the file's path, or an empty path on a failure.
inline std::filesystem::path make_owned_file(const OwnedFile& setup, const std::filesystem::path& dir,
                                             const std::string& name, const std::string& text) {
    const auto file = dir / name;
    std::error_code ec;
    std::filesystem::create_directory(dir, ec);
    if (ec || !set_owner_and_mode(dir, setup.dir_owner.uid, setup.dir_owner.gid, 0755)) return {};
    write_file(file, text);
    if (!set_owner_and_mode(file, setup.file_owner.uid, setup.file_owner.gid, setup.file_mode)) return {};
    if (setup.lock_file) {
        write_file(file.string() + ".lock", "");
        if (!set_owner_and_mode(file.string() + ".lock", 0, 0, 0644)) return {};
    }
    return file;
}

}  // namespace test_support
