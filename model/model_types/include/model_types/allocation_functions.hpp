#pragma once
// The C allocation functions a library is given to allocate with, so that the program decides where its memory
// comes from (counted under the program's heap ceiling, say) and sees an allocation that failed.

#include <cstddef>

namespace model_types {

struct AllocationFunctions {
    void* (*allocate)(std::size_t size);
    void* (*reallocate)(void* pointer, std::size_t size);
    void (*release)(void* pointer);
};

}  // namespace model_types
