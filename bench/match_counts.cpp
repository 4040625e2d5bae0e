// bench_match_counts: how many files of a tree each file extractor's `matches` takes, and how many the scan
// therefore reads whole, to measure what a change of a `matches` rule costs or saves. Every regular file
// under the roots (symbolic links to files followed, to directories not) goes through the file extractor
// list with the scan's own readers, as the per-file pipeline asks it. Prints one line per extractor (files it
// matched, and files only it matched, which are read whole for it alone), then the totals, and for the JOSE
// extractor the files it alone takes through a token search that a JWS, JWT or direct JWE would not have
// matched: those read whole only for the alternative of a JWE with an encrypted key.
//
//   bench_match_counts ROOT...

#include <re2/re2.h>

#include <cstdio>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include "scanner_core_common_impls/content_readers/local_file_readers.hpp"
#include "scanner_core_common_impls/extractors/extractor_list.hpp"
#include "scanner_core_common_impls/jose/jose_patterns.hpp"
#include "scanner_core_posix_impls/local_file_readers.hpp"

namespace {

namespace fs = std::filesystem;
namespace ex = scanner_core_common_impls::extractors;

constexpr const char* kSlotNames[] = {"Shared", "Ssh", "X509", "Rsa", "Ec", "Encrypted", "Ed25519", "Jose", "Aes",
                                      "Csr", "Crl", "TrustedCert", "Pkcs12", "Pkcs7", "DhParams", "EcParams", "Pgp"};

// The token search without the encrypted-key alternative: JWS, JWT and direct JWE.
const RE2& three_part_token() {
    static const RE2 re(R"(e[yw][A-Za-z0-9_-]+\.(?:e[yw][A-Za-z0-9_-]+)?\.[A-Za-z0-9_-]{2,})");
    return re;
}

std::vector<char> head(const fs::path& path) {
    std::vector<char> out(1024);
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return {};
    out.resize(std::fread(out.data(), 1, out.size(), f));
    std::fclose(f);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_match_counts ROOT...\n");
        return 2;
    }
    const auto list = ex::make_file_extractor_list();
    const auto slots = ex::file_extractor_slots();
    std::vector<std::size_t> matched(list.size()), alone(list.size());
    std::size_t files = 0, read_whole = 0, key_wrapped_alone = 0;
    std::vector<bool> hit(list.size());
    std::size_t jose = 0;
    while (jose < slots.size() && slots[jose] != ex::ExtractorSlot::Jose) ++jose;
    if (jose == slots.size()) return 1;
    for (int a = 1; a < argc; ++a) {
        std::error_code ec;
        fs::recursive_directory_iterator it(argv[a], fs::directory_options::skip_permission_denied, ec);
        for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            std::error_code type_ec;
            if (it->is_directory(type_ec) || !fs::is_regular_file(it->path(), type_ec)) continue;
            ++files;
            using Cached = scanner_core_common_impls::CachedFileReader<scanner_core_posix_impls::PosixUncachedFileReader>;
            Cached reader{scanner_core_posix_impls::PosixUncachedFileReader(it->path())};
            scanner_core_traits::FileStorageMap storage;
            std::size_t count = 0;
            for (std::size_t i = 0; i < list.size(); ++i) {
                hit[i] = list[i]->matches(it->path(), reader, storage);
                count += hit[i];
                matched[i] += hit[i];
            }
            if (count == 0) continue;
            ++read_whole;
            if (count != 1) continue;
            for (std::size_t i = 0; i < list.size(); ++i) alone[i] += hit[i];
            if (hit[jose]) {
                const auto bytes = head(it->path());
                const std::string_view text(bytes.data(), bytes.size());
                if (!scanner_core_common_impls::jose::json_object_regex_matches(text) &&
                    !RE2::PartialMatch(text, three_part_token())) {
                    ++key_wrapped_alone;
                    std::printf("key-wrapped only: %s\n", it->path().c_str());
                }
            }
        }
    }
    std::printf("%-12s %10s %10s\n", "extractor", "matched", "alone");
    for (std::size_t i = 0; i < list.size(); ++i) {
        std::printf("%-12s %10zu %10zu\n", kSlotNames[static_cast<std::size_t>(slots[i])], matched[i], alone[i]);
    }
    std::printf("files %zu, read whole %zu, read whole only for a JWE with an encrypted key %zu\n", files, read_whole,
                key_wrapped_alone);
    return 0;
}
