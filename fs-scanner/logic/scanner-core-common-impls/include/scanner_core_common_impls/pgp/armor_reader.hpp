#pragma once
// OpenPGP ASCII armour (RFC 4880 section 6, RFC 9580 section 6.2): the first armoured block of a text,
// decoded to its packets.
//
//   - Lines end at "\n"; a "\r" and other trailing spaces or tabs are ignored.
//   - Lines before the first line that starts with "-----BEGIN PGP " are skipped, as is everything after
//     the block's END line (mail bodies and GnuPG's revocation files carry text around the armour).
//   - The BEGIN line names one of the armour types below; any other (a cleartext-signed message's
//     "PGP SIGNED MESSAGE" among them) refuses the text, without looking further.
//   - "Key: Value" header lines follow, up to a blank line (a block without the blank line is taken
//     too), then Base64 lines, an optional "=" checksum line, and the END line of the same type.
//   - The checksum line is not checked: one that disagrees with the data, or is malformed, is read as if it
//     were absent (RFC 9580 section 6.1: a reader must not refuse armour for its checksum).
//   - The Base64 is strict but for the unused bits of a padded last group, which are dropped whatever they
//     hold, as the PEM split drops them (GnuPG reads such armour too); the final "=" padding may be left out.
// The armour type does not say what the packets are: the caller reads them.

#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

namespace scanner_core_common_impls::pgp {

// The armour types: "PGP " followed by one of these.
//   PUBLIC KEY BLOCK, PRIVATE KEY BLOCK, SECRET KEY BLOCK (PGP 2's secret keys), MESSAGE, MESSAGE, PART x,
//   MESSAGE, PART x/y, SIGNATURE, ARMORED FILE  (x and y decimal numbers)

enum class ArmorError : std::uint8_t {
    NoBeginLine,  // no line starts with "-----BEGIN PGP "
    UnknownType,  // the BEGIN line is malformed or names another type
    NoEndLine,    // the text ends before the END line, or a line inside the block is no armour line
    EndMismatch,  // the END line names another type
    BadBase64,    // the data lines are not Base64
};

struct Armor {
    std::string_view label;           // the text between "-----BEGIN " and the closing dashes: "PGP MESSAGE"
    std::vector<std::uint8_t> data;   // the decoded packets
};

// The first armoured block of `text` (any bytes; the armour lines themselves are ASCII).
std::expected<Armor, ArmorError> read_armor(std::string_view text);

}  // namespace scanner_core_common_impls::pgp
