// What a sequence of OpenPGP packets is: the four readers on hand-made packet sequences, and the
// message nesting on inputs far deeper than any stack.

#include <gtest/gtest.h>

#include <optional>
#include <variant>

#include "pgp_test_support.hpp"
#include "scanner_core_common_impls/pgp/grammar.hpp"

namespace scanner_core_common_impls::pgp {
namespace {

using namespace extractors_test;
using Bytes = extractors_test::Bytes;
using fs_scan_models::PgpMessageType;

// One reader's answer: accepted (with the message kind for read_message) or the reason it refused.
using Answer = std::variant<PgpError, std::monostate, PgpMessageType>;
// The accepted answer of the three readers whose success carries no value. Table rows use it where
// the reader should accept.
constexpr std::monostate ok{};

// Folds a reader's std::expected into the variant. An error becomes the PgpError alternative, a
// void success becomes the monostate, and a valued success becomes the PgpMessageType. Because the
// alternatives are distinct types, EXPECT_EQ checks both which alternative is held and its value.
// For example, read_message answering Signed never equals ok, and MissingPacket never equals
// M::Signed.
template <class T>
Answer answer(const std::expected<T, PgpError>& r) {
    // Errors are mapped first, so `*r` below is only reached on success.
    if (!r) return r.error();
    // The branch is chosen at compile time because dereferencing an expected<void> yields no value
    // to put in the variant.
    if constexpr (std::is_void_v<T>) {
        return ok;
    } else {
        return *r;
    }
}

// Fixed packets, built once and joined with cat into the sequences below. packet wraps a given
// body under a tag. versioned is used wherever a case varies a packet's version; the rows show its
// one-argument form is a version the readers accept.
const Bytes kLiteral = packet(tag::LiteralData, {'b', 0, 0, 0, 0, 0, 'h', 'i'});
// On its own, read_message names this packet Compressed, with no signature around it, as the
// "compressed" row expects.
const Bytes kCompressed = packet(tag::CompressedData, {1, 0x78, 0x9C});
const Bytes kSig = versioned(tag::Signature), kOnePass = versioned(tag::OnePassSignature, 3);
const Bytes kPub = versioned(tag::PublicKey), kSec = versioned(tag::SecretKey);
const Bytes kUid = packet(tag::UserId, text("T <t@e>"));
const Bytes kPkesk = versioned(tag::PublicKeyEncryptedSessionKey, 3), kSkesk = versioned(tag::SymmetricKeyEncryptedSessionKey);
// The rows show marker and trust packets are stepped over wherever they appear. A marker alone
// leaves nothing, so every reader answers MissingPacket.
const Bytes kMarker = packet(tag::Marker, text("PGP")), kTrust = packet(tag::Trust, {0, 0});
// Padding is stepped over like the marker, before, between and after the other packets.
const Bytes kPadding = packet(tag::Padding, {0x5A, 0x5A, 0x5A});
const Bytes kUat = packet(tag::UserAttribute, {1, 1}), kSubkey = versioned(tag::PublicSubkey);
// One-byte bodies suffice: the rows classify these messages by packet kind and order alone, never
// by their contents.
const Bytes kSeipd = packet(tag::SymEncryptedIntegrityProtectedData, {1}), kSed = packet(tag::SymmetricallyEncryptedData, {1});

// Each row runs all four readers over the same bytes. This shows how one sequence is accepted by
// at most one kind of reader, and which error each of the others gives.
TEST(PgpGrammar, EachReaderOnPacketSequences) {
    struct Case {
        const char* what;
        Bytes input;
        // The expected answers of read_transferable_public_key, read_transferable_secret_key,
        // read_message and read_standalone_signature, in that order. Only msg holds PgpMessageType
        // values on success; the others hold ok.
        Answer pub, sec, msg, sig;
    };
    using E = PgpError;
    using M = PgpMessageType;
    // Patterns to keep when adding rows. A key reader answers NoKeyPacket when the first real
    // packet is not its kind of key, even if that key comes later. A key needs at least one
    // component, so a bare key, or a key followed by another bare key, gives MissingPacket. The
    // signature reader accepts a leading signature followed by any parseable packet, such as a
    // literal, user ID or key. It fails only on bytes that are no packet, a truncated packet or a
    // version 7 signature.
    const Case cases[] = {
        // Keys.
        {"public key, user ID, signature, subkey", cat({kPub, kUid, kSig, kSubkey, kSig}), ok, E::NoKeyPacket,
         E::UnexpectedPacket, E::UnexpectedPacket},
        {"a bare public key", kPub, E::MissingPacket, E::NoKeyPacket, E::UnexpectedPacket, E::UnexpectedPacket},
        {"a key with a user ID and no signature", cat({kPub, kUid}), ok, E::NoKeyPacket, E::UnexpectedPacket,
         E::UnexpectedPacket},
        {"a key with a user attribute only", cat({kPub, kUat}), ok, E::NoKeyPacket, E::UnexpectedPacket,
         E::UnexpectedPacket},
        {"a key with a subkey only", cat({kPub, kSubkey}), ok, E::NoKeyPacket, E::UnexpectedPacket,
         E::UnexpectedPacket},
        {"a keyring of three public keys", cat({kPub, kUid, kSig, kPub, kUid, kSig, kSubkey, kSig, kPub, kUid}), ok,
         E::NoKeyPacket, E::UnexpectedPacket, E::UnexpectedPacket},
        {"a secret key, then its public key", cat({kSec, kUid, kSig, kPub, kUid, kSig}), E::NoKeyPacket, ok,
         E::UnexpectedPacket, E::UnexpectedPacket},
        {"a public key, then a secret key: the first decides", cat({kPub, kUid, kSec, kUid}), ok, E::NoKeyPacket,
         E::UnexpectedPacket, E::UnexpectedPacket},
        {"a keyring with trust packets (GnuPG 1's pubring.gpg)", cat({kPub, kTrust, kUid, kTrust, kSig, kTrust}), ok,
         E::NoKeyPacket, E::UnexpectedPacket, E::UnexpectedPacket},
        {"marker and padding around a key", cat({kMarker, kPadding, kPub, kUid, kPadding}), ok, E::NoKeyPacket,
         E::UnexpectedPacket, E::UnexpectedPacket},
        {"a key, then a key without components", cat({kPub, kUid, kPub}), E::MissingPacket, E::NoKeyPacket,
         E::UnexpectedPacket, E::UnexpectedPacket},
        {"two key packets in a row", cat({kPub, kPub, kUid}), E::UnexpectedPacket, E::NoKeyPacket,
         E::UnexpectedPacket, E::UnexpectedPacket},
        {"a key, then a literal packet", cat({kPub, kUid, kLiteral}), E::UnexpectedPacket, E::NoKeyPacket,
         E::UnexpectedPacket, E::UnexpectedPacket},
        {"a key, then bytes that are no packet", cat({kPub, kUid, text("x")}), E::NotAPacket, E::NoKeyPacket,
         E::UnexpectedPacket, E::UnexpectedPacket},
        {"a key, then a one-pass packet", cat({kPub, kUid, kOnePass}), E::UnexpectedPacket, E::NoKeyPacket,
         E::UnexpectedPacket, E::UnexpectedPacket},
        {"stray packets before the key", cat({kSig, kUid, kPub, kUid}), E::NoKeyPacket, E::NoKeyPacket,
         E::UnexpectedPacket, ok},
        {"key version 2", cat({versioned(tag::PublicKey, 2), kUid}), ok, E::NoKeyPacket, E::UnexpectedPacket,
         E::UnexpectedPacket},
        {"key version 7, then version 6", cat({versioned(tag::PublicKey, 7), kUid, versioned(tag::PublicKey, 6), kUid}),
         E::NoKeyPacket, E::NoKeyPacket, E::UnexpectedPacket, E::UnexpectedPacket},
        {"a keyring whose second key is of version 7", cat({kPub, kUid, versioned(tag::PublicKey, 7), kUid}),
         E::NoKeyPacket, E::NoKeyPacket, E::UnexpectedPacket, E::UnexpectedPacket},
        {"key version 1 only", versioned(tag::PublicKey, 1), E::NoKeyPacket, E::NoKeyPacket, E::UnexpectedPacket,
         E::UnexpectedPacket},
        {"empty key packet", packet(tag::PublicKey, {}), E::NoKeyPacket, E::NoKeyPacket, E::UnexpectedPacket,
         E::UnexpectedPacket},
        {"secret key, user ID, signature, secret subkey", cat({kSec, kUid, kSig, versioned(tag::SecretSubkey), kSig}),
         E::NoKeyPacket, ok, E::UnexpectedPacket, E::UnexpectedPacket},
        // Literal and compressed messages.
        {"literal", kLiteral, E::NoKeyPacket, E::NoKeyPacket, M::Literal, E::UnexpectedPacket},
        {"marker and trust, then literal", cat({kMarker, kTrust, kLiteral}), E::NoKeyPacket, E::NoKeyPacket,
         M::Literal, E::UnexpectedPacket},
        {"literal, then bytes that are no packet", cat({kLiteral, text("\n")}), E::NoKeyPacket, E::NoKeyPacket,
         E::NotAPacket, E::UnexpectedPacket},
        {"literal, then a key", cat({kLiteral, kPub, kUid}), E::NoKeyPacket, E::NoKeyPacket, E::UnexpectedPacket,
         E::UnexpectedPacket},
        {"literal, then marker, trust and padding", cat({kLiteral, kMarker, kTrust, kPadding}), E::NoKeyPacket,
         E::NoKeyPacket, M::Literal, E::UnexpectedPacket},
        {"compressed", kCompressed, E::NoKeyPacket, E::NoKeyPacket, M::Compressed, E::UnexpectedPacket},
        // Encrypted messages.
        {"public-key session keys, encrypted data", cat({kPkesk, kPkesk, kSeipd}), E::NoKeyPacket, E::NoKeyPacket,
         M::Encrypted, E::UnexpectedPacket},
        {"symmetric session key, old encrypted data", cat({kSkesk, kSed}), E::NoKeyPacket, E::NoKeyPacket,
         M::Encrypted, E::UnexpectedPacket},
        {"session key, padding, encrypted data", cat({kSkesk, kPadding, kSeipd, kPadding}), E::NoKeyPacket,
         E::NoKeyPacket, M::Encrypted, E::UnexpectedPacket},
        {"session key, AEAD data", cat({kSkesk, packet(tag::AeadEncryptedData, {1})}), E::NoKeyPacket,
         E::NoKeyPacket, M::Encrypted, E::UnexpectedPacket},
        {"bare integrity-protected data", kSeipd, E::NoKeyPacket, E::NoKeyPacket, M::Encrypted, E::UnexpectedPacket},
        {"bare old encrypted data (PGP 2's passphrase form)", kSed, E::NoKeyPacket, E::NoKeyPacket, E::NoSessionKey,
         E::UnexpectedPacket},
        {"the same in an old-format header of indeterminate length", cat({{0xA7}, text("\r\r\n\0\0")}),
         E::NoKeyPacket, E::NoKeyPacket, E::NoSessionKey, E::UnexpectedPacket},
        {"integrity-protected data, then old encrypted data", cat({kSeipd, kSed}), E::NoKeyPacket, E::NoKeyPacket,
         E::NoSessionKey, E::UnexpectedPacket},
        {"session key only", kSkesk, E::NoKeyPacket, E::NoKeyPacket, E::MissingPacket, E::UnexpectedPacket},
        {"session keys, then a literal packet", cat({kPkesk, kSkesk, kLiteral}), E::NoKeyPacket, E::NoKeyPacket,
         E::UnexpectedPacket, E::UnexpectedPacket},
        {"encrypted data, then a session key", cat({kSkesk, kSeipd, kSkesk}), E::NoKeyPacket, E::NoKeyPacket,
         E::UnexpectedPacket, E::UnexpectedPacket},
        {"encrypted data, then bytes that are no packet", cat({kSkesk, kSeipd, text("x")}), E::NoKeyPacket,
         E::NoKeyPacket, E::NotAPacket, E::UnexpectedPacket},
        // Signed messages.
        {"one-pass, literal, signature", cat({kOnePass, kLiteral, kSig}), E::NoKeyPacket, E::NoKeyPacket, M::Signed,
         E::UnexpectedPacket},
        {"two one-pass signers", cat({kOnePass, kOnePass, kLiteral, kSig, kSig}), E::NoKeyPacket, E::NoKeyPacket,
         M::Signed, E::UnexpectedPacket},
        {"one-pass around compressed data", cat({kOnePass, kCompressed, kSig}), E::NoKeyPacket, E::NoKeyPacket,
         M::Signed, E::UnexpectedPacket},
        {"one-pass around encrypted data", cat({kOnePass, kPkesk, kSeipd, kSig}), E::NoKeyPacket, E::NoKeyPacket,
         M::Signed, E::UnexpectedPacket},
        {"one-pass with trust, marker and padding between", cat({kOnePass, kTrust, kLiteral, kMarker, kPadding, kSig}),
         E::NoKeyPacket, E::NoKeyPacket, M::Signed, E::UnexpectedPacket},
        {"one-pass without its signature", cat({kOnePass, kLiteral}), E::NoKeyPacket, E::NoKeyPacket,
         E::MissingSignature, E::UnexpectedPacket},
        {"one-pass closed by a user ID", cat({kOnePass, kLiteral, kUid}), E::NoKeyPacket, E::NoKeyPacket,
         E::UnexpectedPacket, E::UnexpectedPacket},
        {"one-pass with one of two signatures", cat({kOnePass, kOnePass, kLiteral, kSig}), E::NoKeyPacket,
         E::NoKeyPacket, E::MissingSignature, E::UnexpectedPacket},
        {"one-pass closed by a version 7 signature", cat({kOnePass, kLiteral, versioned(tag::Signature, 7)}),
         E::NoKeyPacket, E::NoKeyPacket, E::BadSignatureVersion, E::UnexpectedPacket},
        // Signatures.
        {"lone signature (detached)", kSig, E::NoKeyPacket, E::NoKeyPacket, M::Signed, ok},
        {"marker, then a signature", cat({kMarker, kSig}), E::NoKeyPacket, E::NoKeyPacket, M::Signed, ok},
        {"a signature, then padding", cat({kSig, kPadding}), E::NoKeyPacket, E::NoKeyPacket, M::Signed, ok},
        {"two detached signatures", cat({kSig, kSig}), E::NoKeyPacket, E::NoKeyPacket, M::Signed, ok},
        {"signature, then literal", cat({kSig, kLiteral}), E::NoKeyPacket, E::NoKeyPacket, M::Signed, ok},
        {"signature, then a user ID", cat({kSig, kUid}), E::NoKeyPacket, E::NoKeyPacket, E::UnexpectedPacket, ok},
        {"signature, then bytes that are no packet", cat({kSig, text("\n")}), E::NoKeyPacket, E::NoKeyPacket,
         E::NotAPacket, E::NotAPacket},
        {"signature, a user ID, then a zero byte", cat({kSig, kUid, {0}}), E::NoKeyPacket, E::NoKeyPacket,
         E::UnexpectedPacket, E::NotAPacket},
        {"signature, then a truncated packet", cat({kSig, {0xCD, 0x05, 'u'}}), E::NoKeyPacket, E::NoKeyPacket,
         E::Truncated, E::Truncated},
        {"signature versions 2 and 6", cat({versioned(tag::Signature, 2), versioned(tag::Signature, 6)}),
         E::NoKeyPacket, E::NoKeyPacket, M::Signed, ok},
        {"signature version 7", versioned(tag::Signature, 7), E::NoKeyPacket, E::NoKeyPacket, E::BadSignatureVersion,
         E::BadSignatureVersion},
        // Neither.
        {"user ID only", kUid, E::NoKeyPacket, E::NoKeyPacket, E::UnexpectedPacket, E::UnexpectedPacket},
        {"marker only", kMarker, E::MissingPacket, E::MissingPacket, E::MissingPacket, E::MissingPacket},
        {"nothing", {}, E::MissingPacket, E::MissingPacket, E::MissingPacket, E::MissingPacket},
        {"a truncated packet", {0xC2, 0x05, 0x04}, E::Truncated, E::Truncated, E::Truncated, E::Truncated},
        {"a key packet of indeterminate length", {0x9B, 0x04, 0x00, 0x00}, E::IndeterminateLengthNotAllowed,
         E::IndeterminateLengthNotAllowed, E::IndeterminateLengthNotAllowed, E::IndeterminateLengthNotAllowed},
    };
    // Failures are labelled with the row's description so a mismatch names its case.
    for (const Case& c : cases) {
        EXPECT_EQ(answer(read_transferable_public_key(c.input)), c.pub) << c.what;
        EXPECT_EQ(answer(read_transferable_secret_key(c.input)), c.sec) << c.what;
        // Its success carries the message kind, so the msg column compares kinds as well as
        // acceptance.
        EXPECT_EQ(answer(read_message(c.input)), c.msg) << c.what;
        EXPECT_EQ(answer(read_standalone_signature(c.input)), c.sig) << c.what;
    }
}

// The first bytes of an input: what they already rule out, and what only the rest can decide.
TEST(PgpGrammar, WhatAHeadRulesOut) {
    // Filler appended after each ruling-out head. It either continues a cut packet's body or
    // follows the head's last packet, and the verdict must not change.
    const Bytes big(2000, 0x41);
    struct Case {
        const char* what;
        Bytes head;
        // True when the first bytes alone already prove the input cannot be any accepted sequence.
        // False when only later bytes can decide.
        bool ruled_out;
    };
    // Under Extent::Head, a packet whose declared length runs past the head is left undecided.
    // This holds for a key header of 3000 bytes with three body bytes. But anything readable
    // inside the head still counts: a signature header of 3000 bytes whose first body byte is
    // version 7 is ruled out. Unfinished structures are not ruled out either. Examples are session
    // keys still awaiting their encrypted data, a one-pass message awaiting its signature, or
    // marker packets only.
    const Case cases[] = {
        {"a Python 3.11 .pyc: bare tag 9 of indeterminate length", {0xA7, 0x0D, 0x0D, 0x0A, 0, 0, 0, 0, 0xE3}, true},
        {"a Python 3.12 .pyc: a 13-byte literal packet, then a zero byte",
         cat({{0xCB, 0x0D}, Bytes(13, 1), {0x00, 0xE3}}), true},
        {"a PNG: a signature packet of version 0x47 longer than the head",
         {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A}, true},
        {"a public key packet of indeterminate length", {0x9B, 0x04, 0x61, 0x62}, true},
        {"a key packet, then a byte that is no packet", cat({kPub, {0x17, 0x20}}), true},
        {"a user ID first", cat({kUid, kPub}), true},
        {"session keys, then a literal packet", cat({kSkesk, kLiteral}), true},
        {"a literal packet, then a key", cat({kLiteral, kPub, kUid}), true},
        {"a key packet running past the head", cat({new_format_header(tag::PublicKey, 3000), {4, 1, 2}}), false},
        {"a literal packet running past the head", cat({new_format_header(tag::LiteralData, 3000), {'b'}}), false},
        {"a signature cut before its version octet", new_format_header(tag::Signature, 3000), false},
        {"a signature header cut in its length", {0xC2, 0xFF, 0x00}, false},
        {"a signature of version 7 running past the head", cat({new_format_header(tag::Signature, 3000), {7}}), true},
        {"a key, then a user ID running past the head", cat({kPub, new_format_header(tag::UserId, 3000), {'u'}}),
         false},
        {"a key ending with the head", kPub, false},
        {"session keys ending with the head", cat({kPkesk, kSkesk}), false},
        {"a one-pass message before its signature", cat({kOnePass, kLiteral}), false},
        {"partial lengths running past the head", {0xD2, 0xE1, 1, 2, 0xE2, 1}, false},
        {"old encrypted data in partial lengths, no session key", {0xC9, 0xE1, 1, 2, 0xE2, 1}, true},
        {"marker packets only", cat({kMarker, kMarker}), false},
        {"nothing", {}, false},
    };
    for (const Case& c : cases) {
        // The same bytes are judged here as a prefix of something longer, not as a complete input.
        EXPECT_EQ(rules_out_packets(c.head, Extent::Head), c.ruled_out) << c.what;
        // Whatever follows, a head that rules the input out rules out the whole input too.
        if (c.ruled_out) {
            // Verdicts must only grow with more input: a head that rules out must still rule out
            // once followed by 2000 more bytes, judged as a whole.
            EXPECT_TRUE(rules_out_packets(cat({c.head, big}), Extent::Whole)) << c.what;
        }
    }
    // With Extent::Whole, nothing more can arrive, so incomplete sequences now count against the
    // input. A public key followed by a user ID is a complete key and stays allowed.
    EXPECT_FALSE(rules_out_packets(cat({kPub, kUid}), Extent::Whole));
    // A bare key is undecided as a head, since components may follow. As a whole it is ruled out,
    // matching the MissingPacket answer in the "a bare public key" row.
    EXPECT_TRUE(rules_out_packets(kPub, Extent::Whole));
    // Likewise, a lone session key may still be followed by encrypted data in a head, but as a
    // whole it matches the "session key only" row's MissingPacket.
    EXPECT_TRUE(rules_out_packets(cat({kSkesk}), Extent::Whole));
}

// A million nested signed messages: the nesting is walked in a loop, so this costs no stack.
TEST(PgpGrammar, MillionsOfNestedSignaturesDoNotExhaustTheStack) {
    // Deep enough that one stack frame per nesting level would be expected to exhaust a typical
    // thread stack.
    constexpr std::size_t kDepth = 1'000'000;
    // Tiles p n times by taking each index modulo p.size(), giving p.size() * n bytes. p must be
    // non-empty because of that modulo.
    auto repeated = [](const Bytes& p, std::size_t n) {
        Bytes out(p.size() * n);
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = p[i % p.size()];
        return out;
    };
    // A million consecutive signatures, read like the "two detached signatures" row but at depth.
    const Bytes sigs = repeated(kSig, kDepth);
    EXPECT_EQ(answer(read_message(sigs)), Answer{PgpMessageType::Signed});
    // The key reader must also walk the whole run and still report that no key packet came first.
    EXPECT_EQ(answer(read_transferable_public_key(sigs)), Answer{PgpError::NoKeyPacket});

    // A million one-pass packets, one literal, then a million signatures. Each one-pass packet
    // must be closed by its own signature, so the message nests a million levels deep.
    const Bytes all = cat({repeated(kOnePass, kDepth), kLiteral, sigs});
    EXPECT_EQ(answer(read_message(all)), Answer{PgpMessageType::Signed});
    // Dropping exactly one trailing signature leaves 999,999 signatures for 1,000,000 one-pass
    // packets. That is the deep form of the "one-pass with one of two signatures" row. The cast is
    // needed because iterator arithmetic takes a signed difference while kSig.size() is unsigned.
    const Bytes one_short(all.begin(), all.end() - static_cast<std::ptrdiff_t>(kSig.size()));
    // The missing signature is only found after unwinding every level, so this also checks the
    // walk reaches the end of the input.
    EXPECT_EQ(answer(read_message(one_short)), Answer{PgpError::MissingSignature});
}

}  // namespace
}  // namespace scanner_core_common_impls::pgp
