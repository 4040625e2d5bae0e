#pragma once
// The C library's part in unwinding an exception. glibc loads its link to the unwinder (libgcc_s) at the first
// exception that passes through one of its own functions, such as pthread_once when memory runs out in a part RE2
// builds at its first match, and it ends the process ("libgcc_s.so.1 must be installed for unwinding to work") when
// it has no memory to load it then. Having it loaded at start, while memory is there, leaves nothing to load later.

namespace scanner_main {

// Has the C library load its link to the unwinder now: an exception is passed through pthread_once once. Before
// any other thread is started.
void set_up_unwinding() noexcept;

}  // namespace scanner_main
