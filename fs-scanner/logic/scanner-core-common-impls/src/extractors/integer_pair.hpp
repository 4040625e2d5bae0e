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
// 13 ms for 4096 and at most about 0.2 s (10000 bits); the last answer is kept for the second extractor.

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
IntegerPair classify_integer_pair(std::span<const std::uint8_t> der, std::string_view pem_label);

}  // namespace scanner_core_common_impls::extractors
