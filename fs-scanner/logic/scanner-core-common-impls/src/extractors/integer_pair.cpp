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
#include "scanner_core_common_impls/openssl_allocation_watch.hpp"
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

// The thread's last tests, by the first number: the RSA key extractor and the DH parameter extractor ask about
// the same pieces one after the other, and the test is the one costly step (milliseconds for 2048 bits). As
// many as one file's tests, so that the second extractor tests nothing again. Each entry is marked with the
// pass that last spent a test on it; a pass never replaces an entry it has marked, so a number it tested stays
// found for the rest of the pass (its copies are free). The numbers have at most 1251 octets, and an entry
// keeps its room for the next number: the whole is bounded, whatever the files hold.
struct TestedNumber {
    std::vector<std::uint8_t> number;
    IntegerPair answer = IntegerPair::NotAPair;  // NotAPair: the entry holds nothing
    std::uint64_t pass = 0;
};
thread_local std::array<TestedNumber, PairTestsOfFile::kTestsPerFile> tested;
thread_local std::size_t next_tested = 0;

// The pass over the file at hand: its tests left (null outside one) and its mark (0 outside one).
thread_local int* tests_left = nullptr;
thread_local std::uint64_t current_pass = 0;
thread_local std::uint64_t passes = 0;

TestedNumber* find_tested(Bytes number) {
    for (TestedNumber& t : tested)
        if (t.answer != IntegerPair::NotAPair && std::ranges::equal(t.number, number)) return &t;
    return nullptr;
}

// The next entry round the ring that the pass at hand has not marked. A pass marks one entry per test it
// spends, fewer than kTestsPerFile before its last test, so there always is one.
TestedNumber& free_entry() {
    for (std::size_t i = 0; i < tested.size(); ++i) {
        TestedNumber& t = tested[next_tested];
        next_tested = (next_tested + 1) % tested.size();
        if (current_pass == 0 || t.pass != current_pass) return t;
    }
    return tested[next_tested];
}

IntegerPair test_first_number(Bytes first) {
    const OpensslAllocationCheck openssl;
    const auto prime = fermat_base_2(first);
    openssl.check();  // an answer of a test that ran out of memory says nothing of the number
    const IntegerPair answer = !prime || *prime ? IntegerPair::DhParameters : IntegerPair::RsaPublicKey;
    if (prime) {
        TestedNumber& t = free_entry();
        t.answer = IntegerPair::NotAPair;  // empty until the number is in
        t.number.assign(first.begin(), first.end());
        t.answer = answer;
        t.pass = current_pass;
    }
    return answer;
}

// The exponents of RSA keys, as minimal INTEGER contents.
bool rsa_exponent(Bytes second) {
    constexpr std::uint8_t k3[] = {0x03};
    constexpr std::uint8_t k65537[] = {0x01, 0x00, 0x01};
    return std::ranges::equal(second, k3) || std::ranges::equal(second, k65537);
}

IntegerPair by_numbers(Bytes first, Bytes second) {
    if (!odd(second) || at_most_one(second) || !odd(first) || at_most_one(first)) return IntegerPair::DhParameters;
    if (bit_length(first) > kMaxDhPrimeBits) return IntegerPair::RsaPublicKey;
    TestedNumber* known = find_tested(first);
    if (tests_left == nullptr) return known != nullptr ? known->answer : test_first_number(first);
    if (known != nullptr && known->pass == current_pass) return known->answer;  // tested in this pass: free
    if (*tests_left == 0) return rsa_exponent(second) ? IntegerPair::RsaPublicKey : IntegerPair::DhParameters;
    // Spent whether or not the answer is known already, so that every pass over the file spends its tests on the
    // same pairs.
    --*tests_left;
    if (known == nullptr) return test_first_number(first);
    known->pass = current_pass;
    return known->answer;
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
    return by_numbers(first->content, second->content);
}

PairTestsOfFile::PairTestsOfFile()
    : pass_(++passes), outer_left_(tests_left), outer_pass_(current_pass) {
    tests_left = &left_;
    current_pass = pass_;
}

PairTestsOfFile::~PairTestsOfFile() {
    tests_left = outer_left_;
    current_pass = outer_pass_;
}

}  // namespace scanner_core_common_impls::extractors
