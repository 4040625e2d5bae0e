#pragma once
// What a traversal tells the scan about its own blocking calls, and asks it about the paths it must not
// touch. The traversal's stream is made before the scan's watchdog exists, so the traversal holds a
// WalkWatch from the start and the scan binds its watcher to it once, before the stream's first item;
// unbound, the watch does nothing and no path is skipped.
//
// Everything runs on the thread that pulls the stream: a traversal brackets each file-system call
// that may block for a path (a status query, a directory's open or read, the wait for a lister thread
// reading that directory) with `begin` / `end`, naming the entry or the directory, and asks
// `dead_listing` with the entry's path before it queries or enters it.

#include <cerrno>
#include <memory>
#include <string_view>
#include <utility>

namespace dal_traits {

// How the dead-letter list holds a path.
enum class DeadListing {
    No,
    // By its bytes: skipped, whatever it is, without a look at it.
    Yes,
    // Only by its text (the bytes with U+FFFD for each invalid sequence), as letters written before names kept
    // their bytes: skipped unless it is a directory, which is entered.
    UnlessDirectory,
};

class WalkWatcher {
public:
    virtual ~WalkWatcher() = default;
    // A blocking call for `path` (its bytes as the traversal built them) starts / has ended.
    virtual void begin(std::string_view path) = 0;
    virtual void end() = 0;
    virtual DeadListing dead_listing(std::string_view path) const = 0;
};

class WalkWatch {
public:
    void bind(std::shared_ptr<WalkWatcher> watcher) { watcher_ = std::move(watcher); }

    void begin(std::string_view path) const {
        if (watcher_) watcher_->begin(path);
    }
    void end() const {
        if (watcher_) watcher_->end();
    }
    DeadListing dead_listing(std::string_view path) const {
        return watcher_ ? watcher_->dead_listing(path) : DeadListing::No;
    }

    // Brackets one blocking call, keeping the call's errno; `watch` may be null.
    class Call {
    public:
        Call(const WalkWatch* watch, std::string_view path) : watch_(watch) {
            if (watch_) watch_->begin(path);
        }
        ~Call() {
            if (!watch_) return;
            const int saved = errno;
            watch_->end();
            errno = saved;
        }
        Call(const Call&) = delete;
        Call& operator=(const Call&) = delete;

    private:
        const WalkWatch* watch_;
    };

private:
    std::shared_ptr<WalkWatcher> watcher_;
};

}  // namespace dal_traits
