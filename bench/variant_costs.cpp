// bench_variant_costs: what the file extractor list spends on each damaged variant of a PEM block, to find
// the single blocks that cost most (run_block_bench.sh times whole files, so a costly variant among 2,000
// cheap ones is lost in the mean). For the first block of each file given: the block itself, then its DER
// cut short at every length and with every one of its bits flipped, each put back into a PEM block of the
// same label and run through the whole list (match and extract, in memory) REPEAT times; the least time of
// each counts. Prints per file the block's own time, the mean and the costliest variants (with the
// extractor that took most of it), each also as a multiple of the first file's block, so that a
// certificate given first sets the scale. With --write, the costliest variants of each file are written to
// DIR/<file>_worst.pem, for run_block_bench.sh to time as a kind of their own (its material directory).
//
//   bench_variant_costs [--repeat N] [--worst N] [--write DIR] CERT.pem KEY.pem...

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model_types/stream.hpp"
#include "scanner_core_common_impls/extractors/extractor_list.hpp"
#include "scanner_core_common_impls/pem/pem_parser.hpp"
#include "scanner_core_traits/content_reader.hpp"
#include "scanner_core_traits/match_extract.hpp"

namespace {

namespace fs = std::filesystem;
namespace ex = scanner_core_common_impls::extractors;
namespace sct = scanner_core_traits;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr const char* kSlotNames[] = {"Shared", "Ssh", "X509", "Rsa", "Ec", "Encrypted", "Ed25519", "Jose", "Aes",
                                      "Csr", "Crl", "TrustedCert", "Pkcs12", "Pkcs7", "DhParams", "EcParams", "Pgp"};

// The file's bytes, served from memory.
class MemoryReader final : public sct::ContentReader {
public:
    explicit MemoryReader(const Bytes& bytes) : bytes_(bytes) {}
    sct::ChunkStream read() const override {
        auto done = std::make_shared<bool>(false);
        const Bytes* bytes = &bytes_;
        return model_types::stream_from_fn<sct::ChunkItem>([bytes, done]() -> std::optional<sct::ChunkItem> {
            if (*done) return std::nullopt;
            *done = true;
            return sct::ChunkItem(sct::Chunk(*bytes));
        });
    }
    sct::SizeResult size() const override { return std::optional<std::uint64_t>(bytes_.size()); }
    std::expected<fs_scan_models::Permissions, sct::IoError> permissions() const override {
        return fs_scan_models::Permissions{};
    }
    std::expected<sct::UtcDateTime, sct::IoError> modification_date_time() const override {
        return sct::UtcDateTime{};
    }

private:
    const Bytes& bytes_;
};

std::string base64(const Bytes& in) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < in.size(); i += 3) {
        const std::uint32_t n = (std::uint32_t{in[i]} << 16) | (i + 1 < in.size() ? std::uint32_t{in[i + 1]} << 8 : 0) |
                                (i + 2 < in.size() ? std::uint32_t{in[i + 2]} : 0);
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += i + 1 < in.size() ? kAlphabet[(n >> 6) & 63] : '=';
        out += i + 2 < in.size() ? kAlphabet[n & 63] : '=';
    }
    return out;
}

Bytes pem_file(const std::string& label, const Bytes& der) {
    std::string text = "-----BEGIN " + label + "-----\n";
    const std::string body = base64(der);
    for (std::size_t i = 0; i < body.size(); i += 64) text += body.substr(i, 64) + "\n";
    text += "-----END " + label + "-----\n";
    return Bytes(text.begin(), text.end());
}

struct Cost {
    double seconds = 0;
    std::size_t costliest_slot = 0;
};

// The least time of `repeat` runs of the whole list over `file`, and the extractor that took most of it.
Cost time_list(const ex::ExtractorList& list, const fs::path& path,
               const Bytes& file, int repeat) {
    Cost best{1e9, 0};
    std::vector<double> per_slot(list.size());
    for (int r = 0; r < repeat; ++r) {
        MemoryReader reader(file);
        sct::FileStorageMap storage;
        double total = 0;
        for (std::size_t i = 0; i < list.size(); ++i) {
            const auto t0 = Clock::now();
            if (list[i]->matches(path, reader, storage)) (void)list[i]->extract(path, reader, storage);
            per_slot[i] = std::chrono::duration<double>(Clock::now() - t0).count();
            total += per_slot[i];
        }
        if (total < best.seconds) {
            best.seconds = total;
            best.costliest_slot = static_cast<std::size_t>(std::ranges::max_element(per_slot) - per_slot.begin());
        }
    }
    return best;
}

struct Variant {
    std::string what;
    Bytes der;
    Cost cost;
};

}  // namespace

int main(int argc, char** argv) {
    int repeat = 5;
    std::size_t worst = 5;
    std::optional<fs::path> write_to;
    std::vector<fs::path> files;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--repeat" && i + 1 < argc) {
            repeat = std::atoi(argv[++i]);
        } else if (arg == "--worst" && i + 1 < argc) {
            worst = static_cast<std::size_t>(std::atoi(argv[++i]));
        } else if (arg == "--write" && i + 1 < argc) {
            write_to = argv[++i];
        } else {
            files.emplace_back(arg);
        }
    }
    if (files.empty() || repeat < 1) {
        std::fprintf(stderr, "usage: bench_variant_costs [--repeat N] [--worst N] [--write DIR] CERT.pem KEY...\n");
        return 2;
    }
    const auto list = ex::make_file_extractor_list();
    const auto slots = ex::file_extractor_slots();
    // The match phase asks the path whether it is a regular file; the contents come from memory.
    const fs::path path = fs::temp_directory_path() / "bench-variant-costs.pem";
    std::ofstream(path) << "x";
    double scale = 0;
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        const Bytes text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto blocks = scanner_core_common_impls::pem::parse_blocks(text);
        if (!blocks || blocks->empty()) {
            std::fprintf(stderr, "%s: no PEM block\n", file.c_str());
            continue;
        }
        const std::string label = blocks->front().label;
        const Bytes der = blocks->front().contents;
        const double own = time_list(list, path, pem_file(label, der), repeat).seconds;
        if (scale == 0) scale = own;
        std::vector<Variant> variants;
        auto add = [&](std::string what, const Bytes& damaged) {
            variants.push_back({std::move(what), damaged, time_list(list, path, pem_file(label, damaged), repeat)});
        };
        for (std::size_t n = 0; n < der.size(); ++n) {
            add("cut to " + std::to_string(n), Bytes(der.begin(), der.begin() + static_cast<std::ptrdiff_t>(n)));
        }
        Bytes flipped = der;
        for (std::size_t bit = 0; bit < 8 * der.size(); ++bit) {
            flipped[bit / 8] ^= static_cast<std::uint8_t>(0x80u >> (bit % 8));
            add("bit " + std::to_string(bit) + " (byte " + std::to_string(bit / 8) + ")", flipped);
            flipped[bit / 8] = der[bit / 8];
        }
        double sum = 0;
        for (const auto& v : variants) sum += v.cost.seconds;
        const double mean = sum / static_cast<double>(variants.size());
        std::ranges::sort(variants, [](const Variant& a, const Variant& b) { return a.cost.seconds > b.cost.seconds; });
        std::printf("%s (%s, %zu bytes, %zu variants): block %.3f ms (%.1f x), variants' mean %.3f ms (%.1f x)\n",
                    file.filename().c_str(), label.c_str(), der.size(), variants.size(), 1e3 * own, own / scale,
                    1e3 * mean, mean / scale);
        std::ofstream out;
        if (write_to) out.open(*write_to / (file.stem().string() + "_worst.pem"), std::ios::binary);
        for (std::size_t i = 0; i < std::min(worst, variants.size()); ++i) {
            const auto& v = variants[i];
            if (out.is_open()) {
                const Bytes block = pem_file(label, v.der);
                out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size()));
            }
            std::printf("    %-24s %.3f ms (%.1f x), most in %s\n", v.what.c_str(), 1e3 * v.cost.seconds,
                        v.cost.seconds / scale, kSlotNames[static_cast<std::size_t>(slots[v.cost.costliest_slot])]);
        }
    }
    fs::remove(path);
    return 0;
}
