#pragma once
// Hostile variants of fixture files for the robustness tests: every fixture of a directory (and of
// the PEM blocks in it), cut short at many lengths and with bits flipped. Each family's test runs its
// own entries over them; robustness_test.cpp runs the whole extractor list over every fixture.

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "scanner_core_common_impls/pem/pem_parser.hpp"
#include "test_support.hpp"

namespace extractors_test {

// The files of the fixture directory `subdir` ("" for the top one), and of every directory below it
// when `recursive`: each file itself, and the contents of each PEM block in it. Scripts and notes
// are left out.
inline std::vector<std::pair<std::string, Bytes>> fixture_inputs(const std::string& subdir = "",
                                                                  bool recursive = false) {
    const std::filesystem::path root = std::filesystem::path(TEST_SOURCE_DIR) / "fixtures";
    std::vector<std::filesystem::path> files;
    auto take = [&](const std::filesystem::directory_entry& entry) {
        if (!entry.is_regular_file()) return;
        const auto ext = entry.path().extension();
        if (ext == ".sh" || ext == ".py" || ext == ".md" || ext == ".cfg" || ext == ".cnf") return;
        files.push_back(entry.path());
    };
    const auto dir = root / subdir;
    if (recursive) {
        for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) take(e);
    } else {
        for (const auto& e : std::filesystem::directory_iterator(dir)) take(e);
    }
    std::sort(files.begin(), files.end());
    std::vector<std::pair<std::string, Bytes>> out;
    for (const auto& path : files) {
        const std::string name = std::filesystem::relative(path, root).string();
        Bytes bytes = fixture(name);
        if (auto blocks = scanner_core_common_impls::pem::parse_blocks(bytes)) {
            for (auto& b : *blocks) out.emplace_back(name + ":" + b.label, std::move(b.contents));
        }
        out.emplace_back(name, std::move(bytes));
    }
    return out;
}

// Calls `run` with every prefix of `bytes` (every length up to 64, then every 13th), each in a buffer
// of exactly its length so that ASan sees a read past the end.
template <class Run>
void for_each_truncation(const Bytes& bytes, Run&& run) {
    for (std::size_t len = 0; len < bytes.size(); len += (len < 64 ? 1 : 13)) {
        run(Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(len)));
    }
}

// Calls `run` with copies of `bytes` that differ in one byte: one bit flipped, and 0xFF (a long-form
// length, a high tag number, all ones), at every one of the first 40 bytes and then every 97th.
template <class Run>
void for_each_bit_flip(const Bytes& bytes, Run&& run) {
    Bytes mutated = bytes;
    for (std::size_t at = 0; at < bytes.size(); at += (at < 40 ? 1 : 97)) {
        mutated[at] ^= static_cast<std::uint8_t>(1u << (at % 8));
        run(static_cast<const Bytes&>(mutated));
        if (at < 40) {
            mutated[at] = 0xFF;
            run(static_cast<const Bytes&>(mutated));
        }
        mutated[at] = bytes[at];
    }
}

// Calls `run` with `bytes` itself and then with every truncation and bit flip of it.
template <class Run>
void for_each_damaged(const Bytes& bytes, Run&& run) {
    run(bytes);
    for_each_truncation(bytes, run);
    for_each_bit_flip(bytes, run);
}

}  // namespace extractors_test
