#include "integer_pair.hpp"

#include <openssl/bn.h>
#include <openssl/err.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "openssl_handles.hpp"
#include "scanner_core_common_impls/der/schema_kit.hpp"

namespace scanner_core_common_impls::extractors {

namespace {

using der::Bytes;

using BnPtr = std::unique_ptr<BIGNUM, ossl::Deleter<BN_free>>;
using BnCtxPtr = std::unique_ptr<BN_CTX, ossl::Deleter<BN_CTX_free>>;

// The largest DH prime OpenSSL works with (OPENSSL_DH_MAX_MODULUS_BITS).
constexpr std::size_t kMaxDhPrimeBits = 10000;

bool negative(Bytes content) { return (content.front() & 0x80) != 0; }
bool odd(Bytes content) { return (content.back() & 0x01) != 0; }
bool at_most_one(Bytes content) {
    return negative(content) || (content.size() == 1 && content[0] <= 1);
}

// Bits of a non-negative minimal INTEGER content (its sign octet, if any, not counted).
std::size_t bit_length(Bytes content) {
    if (content.size() > 1 && content[0] == 0x00) content = content.subspan(1);
    return (content.size() - 1) * 8 + static_cast<std::size_t>(std::bit_width(content[0]));
}

// 2^(n-1) mod n == 1, for an odd n > 1 of at most kMaxDhPrimeBits. nullopt when OpenSSL fails.
std::optional<bool> fermat_base_2(Bytes content) {
    BnCtxPtr ctx{BN_CTX_new()};
    BnPtr n{BN_bin2bn(content.data(), static_cast<int>(content.size()), nullptr)};
    BnPtr exponent{BN_dup(n.get())};
    BnPtr result{BN_new()};
    if (!ctx || !n || !exponent || !result || BN_sub_word(exponent.get(), 1) != 1 ||
        BN_mod_exp_mont_word(result.get(), 2, exponent.get(), n.get(), ctx.get(), nullptr) != 1) {
        ERR_clear_error();
        return std::nullopt;
    }
    return BN_is_one(result.get()) == 1;
}

// The Fermat test's last answers on this thread, by the whole pair: the RSA key extractor and the DH
// parameter extractor ask about the same pieces one after the other, and the test is the one costly step
// (milliseconds for 2048 bits). As many as one file's tests, so that the second extractor tests nothing
// again. Only pairs of at most about 1.3 KB get here.
struct TestedPair {
    std::vector<std::uint8_t> pair;
    IntegerPair answer = IntegerPair::NotAPair;
};
thread_local std::array<TestedPair, PairTestsOfFile::kTestsPerFile> tested;
thread_local std::size_t next_tested = 0;

// The tests left to the pass over the file at hand; null outside one.
thread_local int* tests_left = nullptr;

IntegerPair by_numbers(Bytes pair, Bytes first, Bytes second) {
    if (!odd(second) || at_most_one(second) || !odd(first) || at_most_one(first)) return IntegerPair::DhParameters;
    if (bit_length(first) > kMaxDhPrimeBits) return IntegerPair::RsaPublicKey;
    // Counted whether or not the answer is known already, so that every pass over the file stops at one pair.
    if (tests_left != nullptr) {
        if (*tests_left == 0) return IntegerPair::Undecided;
        --*tests_left;
    }
    for (const TestedPair& t : tested)
        if (std::ranges::equal(t.pair, pair)) return t.answer;
    const auto prime = fermat_base_2(first);
    const IntegerPair answer = !prime || *prime ? IntegerPair::DhParameters : IntegerPair::RsaPublicKey;
    if (prime) {
        tested[next_tested] = TestedPair{std::vector<std::uint8_t>(pair.begin(), pair.end()), answer};
        next_tested = (next_tested + 1) % tested.size();
    }
    return answer;
}

}  // namespace

IntegerPair classify_integer_pair(std::span<const std::uint8_t> der, std::string_view pem_label) {
    auto outer = der::read_single(der);
    if (!outer || !der::is_sequence(*outer)) return IntegerPair::NotAPair;
    der::Reader r(outer->content);
    auto first = der::take_universal(r, false, der::tag::Integer);
    auto second = der::take_universal(r, false, der::tag::Integer);
    if (!first || !second || !r.at_end() || !der::valid_integer_content(first->content) ||
        !der::valid_integer_content(second->content)) {
        return IntegerPair::NotAPair;
    }
    if (pem_label == "RSA PUBLIC KEY") return IntegerPair::RsaPublicKey;
    if (pem_label == "DH PARAMETERS") return IntegerPair::DhParameters;
    return by_numbers(outer->encoded, first->content, second->content);
}

PairTestsOfFile::PairTestsOfFile() : outer_(tests_left) { tests_left = &left_; }

PairTestsOfFile::~PairTestsOfFile() { tests_left = outer_; }

}  // namespace scanner_core_common_impls::extractors
