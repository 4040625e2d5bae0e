#pragma once
// The writers of the model's main types are compiled once, in this component, rather than in
// every file that prints a finding: these declarations stop the implicit instantiation.

#include "model_types/dump.hpp"
#include "model_types/json.hpp"

#define FS_SCAN_MODELS_EXTERN_WRITERS(T)                                  \
    extern template void ::model_types::DumpWriter::value<T>(const T&); \
    extern template void ::model_types::JsonWriter::value<T>(const T&)
