#pragma once
// For a test program that replaces the global operator new and delete: add test_support's
// src/replaced_operator_new.cpp to its sources (the `TEST_SUPPORT_REPLACED_OPERATOR_NEW` variable) and define the
// two functions below; every form of the operators (plain, array, nothrow, aligned) is then made of them. A
// new whose `allocate` answers null throws std::bad_alloc; a nothrow new answers null.

#include <cstddef>

namespace test_support::replaced_operator_new {

// `size` bytes (at least 1) aligned to `alignment`, or null.
void* allocate(std::size_t size, std::size_t alignment) noexcept;
// What `allocate` gave, or null.
void release(void* pointer) noexcept;

}  // namespace test_support::replaced_operator_new
