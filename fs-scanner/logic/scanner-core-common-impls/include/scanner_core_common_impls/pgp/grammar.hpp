#pragma once
// What a sequence of OpenPGP packets is: a transferable public or secret key, a message of some kind,
// or a standalone signature (RFC 4880 section 11, RFC 9580 section 10), read leniently, as files from
// many tools and versions need:
//
//   key        packets before the first key packet of the wanted kind are skipped, whatever they are;
//              that packet (public key 6 or secret key 5) must be of version 2 to 6. What follows it is
//              not looked at (no user ID is required, and the public-key algorithm is not checked).
//   message    Message := Literal | Compressed | Encrypted | Signed
//              Encrypted := (PKESK 1 | SKESK 3)+ EncryptedData* | EncryptedData+
//                           (EncryptedData: 9, 18 or 20, which GnuPG's OCB mode writes)
//              Signed := Signature [Message] | OnePassSignature [Message] Signature
//              A nested message is absent only where the input ends. The kind is Signed for every signed
//              message, with or without a one-pass packet, so a lone detached signature is a Signed
//              message; compressed data is not opened. Only marker and trust packets may follow a
//              complete message: other packets or bytes that are no packet after it refuse it.
//   signature  the first packet is a signature packet of version 2 to 6.
// Marker (10) and trust (12) packets are skipped wherever a message or a signature allows a packet.
// The message nesting is walked in a loop, with a count of one-pass packets waiting for their
// signature, so a file of any number of signature packets costs no stack.

#include <expected>

#include "fs_scan_models/crypto_metadata.hpp"
#include "scanner_core_common_impls/pgp/packet_reader.hpp"

namespace scanner_core_common_impls::pgp {

std::expected<void, PgpError> read_transferable_public_key(Bytes input);
std::expected<void, PgpError> read_transferable_secret_key(Bytes input);
// The kind is Literal, Compressed, Signed or Encrypted; never SignedOnePass.
std::expected<fs_scan_models::PgpMessageType, PgpError> read_message(Bytes input);
std::expected<void, PgpError> read_standalone_signature(Bytes input);

}  // namespace scanner_core_common_impls::pgp
