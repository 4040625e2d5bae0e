#pragma once
// What a sequence of OpenPGP packets is: a transferable public or secret key, a message of some kind,
// or a standalone signature (RFC 4880 section 11, RFC 9580 section 10), each over the whole input:
//
//   key        Keys := Key+ ; the first key decides the kind: a transferable public key starts with a
//              public key packet (6), a secret key with a secret key packet (5); a later key may be of
//              either kind (GnuPG writes a secret key followed by its public key into one file).
//              Key := Primary Component+ ; Primary: a key packet of version 2 to 6; Component: signature
//              (2), user ID (13), user attribute (17), public or secret subkey (14, 7). Binding signatures
//              are not required (sample secret keys of GnuPG and PGP Desktop carry none), and neither the
//              public-key algorithm nor the components' contents are looked at.
//   message    Message := Literal | Compressed | Encrypted | Signed
//              Encrypted := (PKESK 1 | SKESK 3)+ EncryptedData+ | (SEIPD 18 | AEAD 20) EncryptedData*
//                           (EncryptedData: 9, 18 or 20; symmetrically encrypted data 9 only after a
//                           session key: without one it is PGP 2's obsolete passphrase form, which
//                           RFC 9580 tells implementations to reject)
//              Signed := Signature [Message] | OnePassSignature [Message] Signature
//              A nested message is absent only where the input ends. The kind is Signed for every signed
//              message, with or without a one-pass packet, so a lone detached signature is a Signed
//              message; compressed data is not opened.
//   signature  a signature packet of version 2 to 6, followed by nothing but whole packets.
// Marker (10), trust (12) and padding (21) packets may stand before, between and after all of these.
// Anything else anywhere (a packet the grammar does not allow, bytes that are no packet) refuses the input.
// The message nesting is walked in a loop, with a count of one-pass packets waiting for their
// signature, so a file of any number of signature packets costs no stack.
//
// On a head (Extent::Head, packet_reader.hpp) a reader answers success, or an error of the end of the
// input (Truncated, MissingPacket, MissingSignature), wherever the bytes after the head could still
// decide; any other error holds for every input that starts with the head.

#include <expected>

#include "fs_scan_models/crypto_metadata.hpp"
#include "scanner_core_common_impls/pgp/packet_reader.hpp"

namespace scanner_core_common_impls::pgp {

std::expected<void, PgpError> read_transferable_public_key(Bytes input, Extent extent = Extent::Whole);
std::expected<void, PgpError> read_transferable_secret_key(Bytes input, Extent extent = Extent::Whole);
// The kind is Literal, Compressed, Signed or Encrypted; never SignedOnePass.
std::expected<fs_scan_models::PgpMessageType, PgpError> read_message(Bytes input, Extent extent = Extent::Whole);
std::expected<void, PgpError> read_standalone_signature(Bytes input, Extent extent = Extent::Whole);

// True when the input is none of the four kinds in binary form; on a head, when every input that starts
// with it is none of them: each reader refuses the head for a reason the bytes after it cannot change.
bool rules_out_packets(Bytes input, Extent extent);

}  // namespace scanner_core_common_impls::pgp
