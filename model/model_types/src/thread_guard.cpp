#include "model_types/thread_guard.hpp"


#include <algorithm>
#include <cstdio>
#include <string_view>

#include "model_types/console.hpp"

namespace model_types {

void end_after_thread_failure(const char* thread, const char* what) noexcept {
    char line[512];
    const int n = std::snprintf(line, sizeof line, "Error: \"The scan's %s thread could not go on: %s\"\n", thread, what);
    std::size_t length = n < 0 ? 0 : std::min(static_cast<std::size_t>(n), sizeof line - 1);
    if (length == 0 || line[length - 1] != '\n') {  // cut short: the line still ends
        if (length == sizeof line - 1) --length;
        line[length++] = '\n';
    }
    (void)console::write_line(std::string_view(line, length));
    console::end_process(1);
}

}  // namespace model_types
