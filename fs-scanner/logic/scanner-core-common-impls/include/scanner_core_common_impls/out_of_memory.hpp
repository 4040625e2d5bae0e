#pragma once
// Memory that runs out while a file is inspected is a fault of the scan, never a file that holds nothing.
// Inside the framework an allocation failure travels as std::bad_alloc, up to the pipeline, which makes it the
// file's one error item; nothing on the way turns it into "no finding" or leaves a cache filled half.
//
// The readers report their own allocation failures as I/O errors of kind OutOfMemory (every failure of a
// read is an item of its stream), and so does a read(2) the kernel refuses for want of memory (ENOMEM): where
// the framework meets such an error it throws std::bad_alloc instead.

#include <new>

#include "model_types/io_error.hpp"

namespace scanner_core_common_impls {

inline void throw_if_out_of_memory(const model_types::IoError& error) {
    if (error.kind() == model_types::IoErrorKind::OutOfMemory) throw std::bad_alloc();
}

}  // namespace scanner_core_common_impls
