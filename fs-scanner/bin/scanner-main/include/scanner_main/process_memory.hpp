#pragma once
// The process's memory, set up first thing in main, before any other thread is started.

namespace scanner_main {

// Keeps the address space the scan reserves small (few malloc arenas, small thread stacks) and puts the heap
// ceiling under the memory limits found (memory_limit.hpp).
void set_up_process_memory();

}  // namespace scanner_main
