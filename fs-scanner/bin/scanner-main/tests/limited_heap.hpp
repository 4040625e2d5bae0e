#pragma once
// This test program's own operator new and delete (every form), which can be given a limit: once the bytes the
// program holds from them would pass it, a new throws std::bad_alloc, as it does when the system has no more
// memory to give. Nothing else of the program changes, so a scan in this program meets an allocation failure
// wherever the real one would: in the middle of reading, decoding or writing a large file.

#include <cstddef>

namespace limited_heap {

// The bytes held now from operator new.
std::size_t in_use();
// From now on, a new that would bring in_use() above `bytes` fails.
void limit_to(std::size_t bytes);
// The most in_use() has been since the last reset_peak() (or the start).
std::size_t peak();
void reset_peak();

}  // namespace limited_heap
