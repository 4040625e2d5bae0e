#pragma once
// What a thread does when memory runs out in the middle of a step it can do again: it waits for memory, and does
// the step once more.
//
// A step that can be done again leaves everything as it was when an allocation in it fails (it is all or
// nothing), so that running it a second time is the same step. Waiting for memory means: the holders of memory
// the scan can do without for a while (what was read ahead of its turn, say) let go of it, and malloc gives back
// to the system what it keeps free. A holder lets go only on its own thread: the waiting thread's own holders at
// once, other threads' holders when their thread comes to a point where it may (answer_requests), which the
// waiting thread waits for, for a bounded time. A holder whose thread waits for another thread holds nothing it
// could let go of (set_idle): nobody waits for it, so no thread waits for memory that only the waiting thread
// could give back.
//
// Only a step that fails again after the wait is lost, and whoever made the step says which: the walk's entry, the
// file, the record. What it says then is made ahead of need (when memory runs out, nothing more may be had).
// Where a thread can't go on, it throws OutOfMemoryAt with the step it was at, for the one line the program
// ends with.
//
// Nothing here allocates: the holders are kept in a table of fixed size, and the waits are on a mutex and a
// condition variable made at start.

#include <chrono>
#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

namespace model_types::memory_relief {

// How long a thread that ran out of memory waits for the holders of other threads to have let go.
inline constexpr std::chrono::milliseconds kHoldersWait{2000};

// Memory the scan can do without for a while, let go of when memory runs out. Registered for the thread that
// makes it, and only used there; at most kMostHolders at a time (a holder past them is simply never asked).
class Holder {
public:
    static constexpr std::size_t kMostHolders = 16;

    Holder() noexcept;
    virtual ~Holder();
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

    // On the holder's thread, at a point where let_go() may run: lets go when another thread has asked since the
    // last time. One atomic load when nobody has.
    void answer_requests() noexcept;

    // Idle: the holder's thread waits for another thread and holds nothing it could let go of meanwhile, so a
    // thread that runs out of memory does not wait for it. Set and cleared on the holder's thread.
    void set_idle(bool idle) noexcept;

    struct State;  // the holder's slot in the table of holders

protected:
    // Lets go of what the scan can do without for a while. Called on the holder's thread only, and never while
    // that thread is inside let_go().
    virtual void let_go() noexcept = 0;

private:
    friend void wait_for_memory(std::chrono::milliseconds) noexcept;
    State* state_;
};

// Memory ran out on this thread, in a step it is about to do again: this thread's holders let go at once, those
// of other threads are asked, and each is waited for until it has let go or gone idle, `wait` at most; then malloc
// gives back what it keeps free (malloc_trim).
void wait_for_memory(std::chrono::milliseconds wait = kHoldersWait) noexcept;

// How many times a thread has waited for memory (since the start of the process): for tests and counts.
std::size_t waits() noexcept;

// `step()`, and when it runs out of memory (std::bad_alloc), wait_for_memory() and `step()` once more; the second
// failure is thrown on. `step` must leave things as they were when it throws.
template <class Step>
decltype(auto) second_try(Step&& step) {
    try {
        return std::forward<Step>(step)();
    } catch (const std::bad_alloc&) {
        wait_for_memory();
    }
    return std::forward<Step>(step)();
}

// Memory ran out for good at a step the thread can't go on without. `what()` is the line's text, such as
// "Out of memory while loading the configuration": a text of static storage, so that it needs no memory.
class OutOfMemoryAt : public std::bad_alloc {
public:
    explicit OutOfMemoryAt(const char* text) noexcept : text_(text) {}
    const char* what() const noexcept override { return text_; }

private:
    const char* text_;
};

// `step()`, done once, for a step that can't simply be done again: memory that runs out in it is
// OutOfMemoryAt(text) (a text of static storage), unless a step below it has named where it ran out already.
template <class Step>
decltype(auto) at_step(const char* text, Step&& step) {
    try {
        return std::forward<Step>(step)();
    } catch (const OutOfMemoryAt&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw OutOfMemoryAt(text);
    }
}

// `step()`, with its second try; when that fails too, OutOfMemoryAt(text) (a text of static storage) in place of
// the allocation failure.
template <class Step>
decltype(auto) second_try_or(const char* text, Step&& step) {
    return at_step(text, [&step]() -> decltype(auto) { return second_try(std::forward<Step>(step)); });
}

}  // namespace model_types::memory_relief
