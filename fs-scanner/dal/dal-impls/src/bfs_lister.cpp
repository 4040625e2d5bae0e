#include "bfs_lister.hpp"

#include <cerrno>
#include <system_error>

namespace dal_impls::detail {

namespace {

bool is_dot_or_dotdot(const char* n) { return n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)); }

}  // namespace

BfsLister::BfsLister(std::vector<std::string> initial_dirs, std::size_t workers, std::size_t buffer_cap)
    : buffer_cap_(buffer_cap ? buffer_cap : 1), wanted_workers_(workers) {
    for (auto& d : initial_dirs) {
        auto job = std::make_shared<Job>();
        job->dir = std::make_shared<const std::string>(std::move(d));
        queue_.push_back(std::move(job));
    }
}

BfsLister::~BfsLister() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    work_cv_.notify_all();
    for (auto& t : threads_) t.join();
    for (auto& job : queue_)
        if (job->inline_handle) closedir(job->inline_handle);
}

void BfsLister::start_workers(std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        try {
            threads_.emplace_back([this] { worker_loop(); });
        } catch (const std::system_error&) {
            break;  // fewer workers; the consumer lists inline what they cannot
        }
    }
    std::lock_guard lock(mutex_);
    window_ = threads_.size();
}

void BfsLister::enqueue(std::string dir) {
    auto job = std::make_shared<Job>();
    job->dir = std::make_shared<const std::string>(std::move(dir));
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(job));
    }
    work_cv_.notify_all();
}

void BfsLister::worker_loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        std::shared_ptr<Job> job;
        work_cv_.wait(lock, [&] {
            if (stop_) return true;
            const std::size_t n = std::min(window_, queue_.size());
            for (std::size_t i = 0; i < n; ++i) {
                if (!queue_[i]->claimed) {
                    job = queue_[i];
                    return true;
                }
            }
            return false;
        });
        if (stop_) return;
        job->claimed = true;
        lock.unlock();
        list_with_worker(job);
        lock.lock();
    }
}

void BfsLister::list_with_worker(const std::shared_ptr<Job>& job) {
    const auto push = [&](ListingEvent ev, bool final) -> bool {
        std::unique_lock lock(mutex_);
        work_cv_.wait(lock, [&] { return stop_ || job->buffer.size() < buffer_cap_ || final; });
        if (stop_) return false;
        job->buffer.push_back(std::move(ev));
        if (final) job->done = true;
        lock.unlock();
        consumer_cv_.notify_all();
        return true;
    };
    DIR* dir = opendir(job->dir->c_str());
    if (!dir) {
        push(ListingEvent{ListingEvent::Kind::OpenFailed, {}, DT_UNKNOWN, errno, nullptr}, true);
        return;
    }
    for (;;) {
        errno = 0;
        dirent* ent = readdir(dir);
        if (!ent) {
            const int err = errno;
            if (err != 0)
                push(ListingEvent{ListingEvent::Kind::ReadFailed, {}, DT_UNKNOWN, err, nullptr}, true);
            else
                push(ListingEvent{ListingEvent::Kind::End, {}, DT_UNKNOWN, 0, nullptr}, true);
            break;
        }
        if (is_dot_or_dotdot(ent->d_name)) continue;
        if (!push(ListingEvent{ListingEvent::Kind::Entry, ent->d_name, ent->d_type, 0, nullptr}, false)) break;
    }
    closedir(dir);
}

ListingEvent BfsLister::read_inline(Job& job) {
    if (!job.inline_opened) {
        job.inline_opened = true;
        job.inline_handle = opendir(job.dir->c_str());
        if (!job.inline_handle) return ListingEvent{ListingEvent::Kind::OpenFailed, {}, DT_UNKNOWN, errno, nullptr};
    }
    if (!job.inline_handle) return ListingEvent{};
    for (;;) {
        errno = 0;
        dirent* ent = readdir(job.inline_handle);
        if (!ent) {
            const int err = errno;
            closedir(job.inline_handle);
            job.inline_handle = nullptr;
            if (err != 0) return ListingEvent{ListingEvent::Kind::ReadFailed, {}, DT_UNKNOWN, err, nullptr};
            return ListingEvent{};
        }
        if (is_dot_or_dotdot(ent->d_name)) continue;
        return ListingEvent{ListingEvent::Kind::Entry, ent->d_name, ent->d_type, 0, nullptr};
    }
}

std::optional<ListingEvent> BfsLister::next_event() {
    if (!started_) {
        started_ = true;
        start_workers(wanted_workers_);
        work_cv_.notify_all();
    }
    std::unique_lock lock(mutex_);
    if (queue_.empty()) return std::nullopt;
    std::shared_ptr<Job> job = queue_.front();
    if (!job->claimed) {
        job->claimed = true;
        job->inline_mode = true;
    }
    ListingEvent ev;
    if (job->inline_mode) {
        lock.unlock();
        ev = read_inline(*job);
        lock.lock();
    } else {
        consumer_cv_.wait(lock, [&] { return !job->buffer.empty(); });
        ev = std::move(job->buffer.front());
        job->buffer.pop_front();
    }
    ev.dir = job->dir;
    if (ev.kind != ListingEvent::Kind::Entry) {
        queue_.pop_front();
        lock.unlock();
        work_cv_.notify_all();  // the window moved
    } else {
        lock.unlock();
        work_cv_.notify_all();  // buffer space
    }
    return ev;
}

}  // namespace dal_impls::detail
