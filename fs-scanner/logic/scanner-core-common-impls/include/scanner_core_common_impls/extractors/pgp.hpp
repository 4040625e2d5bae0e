#pragma once
// PgpMatchAndExtract: OpenPGP data, binary packets or ASCII armour, as one PGP finding per piece: a
// transferable public key, a transferable secret key, a message with its kind, or a standalone
// signature. Nothing of the keys, user IDs or message contents goes into the finding.
//
// Pieces: the text-or-raw rule (a raw piece, or a PEM block whose contents are not one DER value), and
// also a piece that is one DER value. A short OpenPGP packet is one by accident: an old-format header
// 0x88 (tag 2) with a one-octet length below 128 reads as a primitive [8] TLV, so GnuPG's detached
// Ed25519 signature (119 bytes) is a Der piece, and its armour without the checksum line a PEM block
// with is_der set. A real DER value starts with 0x30, which is no packet header, so this costs nothing
// for other files.
//
// matches: is_pem, or the first byte of the prefix is the first byte of an OpenPGP packet header
// (PGP_HEADER_BYTES below) and the prefix does not already rule the file out: a file that cannot be UTF-8
// text, holds no "-----BEGIN" in its prefix, and whose packets the prefix shows to be no key, message or
// signature (a symmetrically encrypted data packet with no session key before it, as every Python 3.11
// .pyc opens; a signature packet of an unknown version, as a PNG image opens) is refused without being
// read whole. Such a file with a PEM block after its prefix is not read for the block.
// extract_from_bytes: public key, secret key, message, signature, in this order; each read from the bytes
// as packets and then, when the bytes are valid UTF-8 as a whole, from the armour in them. The first
// that reads decides. GnuPG's armour, with its "=CRC" line, comes here as a raw piece; armour without
// one comes as a PEM block whose contents are the packets.

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "scanner_core_common_impls/extractors/extractor_base.hpp"
#include "scanner_core_traits/match_extract.hpp"

namespace scanner_core_common_impls::extractors {

class PgpMatchAndExtract final : public DefaultExtract<PgpMatchAndExtract> {
public:
    bool matches(const std::filesystem::path& path, const scanner_core_traits::ContentReader& reader,
                 scanner_core_traits::FileStorageMap& storage) const override;
    static scanner_core_traits::ExtractResult operation(const FileContents& piece, const std::filesystem::path& path);
    // Success with a PGP finding or without one; never an error.
    static scanner_core_traits::ExtractResult extract_from_bytes(std::span<const std::uint8_t> bytes);
};

// The encoded packet headers whose first bytes mark binary OpenPGP data, in this order: old-format
// headers for body lengths 255, 65535 and 65537 (one-, two- and four-octet lengths), new-format headers
// for 191, 8383 and 8385 (one-, two- and five-octet lengths), each for the tags 1 to 14, 17, 18, 19 and 21;
// then the one-octet old-format header of indeterminate length for each of those tags. 126 headers.
std::vector<std::vector<std::uint8_t>> get_possible_pgp_header_first_byte_values();

// PGP_HEADER_BYTES: those headers and the set of their first bytes (0x84 to 0xBB, 0xC1 to 0xCF and
// 0xD1 to 0xD7: the old format's tags above 15 run into bit 6), built once on first use.
struct PgpHeaderBytes {
    std::vector<std::vector<std::uint8_t>> headers;
    std::array<bool, 256> first_bytes{};
};
const PgpHeaderBytes& pgp_header_bytes();

}  // namespace scanner_core_common_impls::extractors
