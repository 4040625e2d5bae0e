#pragma once
// Reading an extractor entry's answer in a test: the record of the expected kind, or no finding; and
// the decoded contents of a PEM fixture's blocks.

#include <gtest/gtest.h>

#include <cstddef>
#include <stdexcept>
#include <string>
#include <utility>

#include "fs_scan_models/on_prem_metadata.hpp"
#include "scanner_core_common_impls/pem/pem_parser.hpp"
#include "scanner_core_traits/match_extract.hpp"
#include "test_support.hpp"

namespace extractors_test {

// The record of a successful entry call that found something of kind `Alt`. Anything else fails the
// test (the exception ends it, and gtest reports it).
template <typename Alt>
auto record(const scanner_core_traits::ExtractResult& result) -> decltype(std::declval<Alt>().value) {
    if (!result.has_value()) throw std::runtime_error("the entry failed: " + result.error().to_string());
    if (!result->has_value()) throw std::runtime_error("the entry found nothing");
    const auto* file = (*result)->as_file_metadata();
    const auto* alt = file == nullptr ? nullptr : file->template get_if<Alt>();
    if (alt == nullptr) throw std::runtime_error("the entry found something of another kind");
    return alt->value;
}

// True for a successful entry call without a finding.
inline bool nothing(const scanner_core_traits::ExtractResult& result) {
    return result.has_value() && !result->has_value();
}

// The decoded contents of block `index` of the PEM fixture `name`.
inline Bytes pem_contents(const std::string& name, std::size_t index = 0) {
    auto blocks = scanner_core_common_impls::pem::parse_blocks(fixture(name));
    if (!blocks || blocks->size() <= index) throw std::runtime_error("bad pem fixture " + name);
    return (*blocks)[index].contents;
}

}  // namespace extractors_test
