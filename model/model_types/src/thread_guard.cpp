#include "model_types/thread_guard.hpp"

#include "model_types/console.hpp"

namespace model_types {

void end_after_thread_failure(const char* thread, const char* what) noexcept {
    console::hold_progress();  // the line is the last: the progress thread writes none after it
    (void)console::write_error_line({"The scan's ", thread, " thread could not go on: ", what});
    console::end_process(1);
}

}  // namespace model_types
