#pragma once
// A DER SEQUENCE of exactly two INTEGERs is either a PKCS#1 RSAPublicKey { modulus, publicExponent }
// or a PKCS#3 DHParameter { prime, base } without its optional privateValueLength; OpenSSL decodes it
// both ways. The RSA key extractor and the DH parameter extractor ask the same question here, so that
// each such value is reported by exactly one of them.
//
// A PEM label says it outright ("RSA PUBLIC KEY", "DH PARAMETERS"). Without one (a DER file, or a block
// of another label) the numbers decide, cheapest test first:
//   - an even second number (an RSA exponent is odd; the usual generator 2 is not), an even or negative
//     first number, or a second number of 1 or below: DH parameters, as OpenSSL reads them;
//   - a first number over 10000 bits: an RSA modulus (no DH group is that large: OpenSSL refuses to use
//     one);
//   - otherwise one Fermat test to base 2, a single modular exponentiation: a prime is a DH prime, a
//     composite an RSA modulus. No real RSA modulus passes it; a crafted one would be reported as DH
//     parameters, as it would have been anyway.
// Only a value of exactly this shape ever reaches the arithmetic, which takes about 2 ms for 2048 bits,
// 13 ms for 4096 and at most about 0.2 s (10000 bits). Its answer depends on the first number alone.
//
// A file may hold thousands of such pairs, each new (crafted to cost the most), which would stall the scan on
// that one file for minutes. So the extractors' passes over one file each hold a PairTestsOfFile: at most
// kTestsPerFile first numbers of the file are tested, in piece order. A pair whose first number the pass has
// tested already (a copy of a key, as in a file of many copies of one public key) takes that answer and costs
// nothing. A pair after the tests are spent whose number was not tested is told by its second number: an RSA
// public key when it is 3 or 65537 (the exponents RSA keys use), DH parameters otherwise. Both extractors count
// the same pairs in the same order, so they decide every pair alike and each pair is reported by exactly one.
//
// The answers of the thread's last kTestsPerFile tests are kept, by the first number (at most 1251 octets each):
// the second extractor's pass over the file finds every answer of the first one's and tests nothing again.

#include <cstdint>
#include <span>
#include <string_view>

namespace scanner_core_common_impls::extractors {

enum class IntegerPair : std::uint8_t {
    NotAPair,      // anything but one SEQUENCE of exactly two INTEGERs
    RsaPublicKey,  // PKCS#1 RSAPublicKey
    DhParameters,  // PKCS#3 DHParameter (also whatever OpenSSL would read as one)
};

// `der` is one DER value; `pem_label` the label of the PEM block it came from (empty for a DER file).
// Outside a PairTestsOfFile every pair that needs the test gets it. An OpenSSL allocation that fails during the
// test throws std::bad_alloc (openssl_allocation_watch.hpp); no answer is kept from it.
IntegerPair classify_integer_pair(std::span<const std::uint8_t> der, std::string_view pem_label);

// Held on the thread by one extractor's pass over the pieces of one file (its `extract`).
class PairTestsOfFile {
public:
    static constexpr int kTestsPerFile = 8;

    PairTestsOfFile();
    ~PairTestsOfFile();
    PairTestsOfFile(const PairTestsOfFile&) = delete;
    PairTestsOfFile& operator=(const PairTestsOfFile&) = delete;

private:
    int left_ = kTestsPerFile;
    std::uint64_t pass_;  // marks the kept answers this pass has tested
    int* outer_left_;
    std::uint64_t outer_pass_;
};

}  // namespace scanner_core_common_impls::extractors
