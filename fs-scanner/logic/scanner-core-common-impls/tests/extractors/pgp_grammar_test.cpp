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
constexpr std::monostate ok{};

template <class T>
Answer answer(const std::expected<T, PgpError>& r) {
    if (!r) return r.error();
    if constexpr (std::is_void_v<T>) {
        return ok;
    } else {
        return *r;
    }
}

const Bytes kLiteral = packet(tag::LiteralData, {'b', 0, 0, 0, 0, 0, 'h', 'i'});
const Bytes kCompressed = packet(tag::CompressedData, {1, 0x78, 0x9C});
const Bytes kSig = versioned(tag::Signature), kOnePass = versioned(tag::OnePassSignature, 3);
const Bytes kPub = versioned(tag::PublicKey), kSec = versioned(tag::SecretKey);
const Bytes kUid = packet(tag::UserId, text("T <t@e>"));
const Bytes kPkesk = versioned(tag::PublicKeyEncryptedSessionKey, 3), kSkesk = versioned(tag::SymmetricKeyEncryptedSessionKey);
const Bytes kMarker = packet(tag::Marker, text("PGP")), kTrust = packet(tag::Trust, {0, 0});

TEST(PgpGrammar, EachReaderOnPacketSequences) {
    struct Case {
        const char* what;
        Bytes input;
        Answer pub, sec, msg, sig;
    };
    using E = PgpError;
    using M = PgpMessageType;
    const Case cases[] = {
        {"public key, user ID, signature, subkey", cat({kPub, kUid, kSig, versioned(tag::PublicSubkey), kSig}), ok,
         E::NoKeyPacket, E::UnexpectedPacket, E::UnexpectedPacket},
        {"a bare public key", kPub, ok, E::NoKeyPacket, E::UnexpectedPacket, E::UnexpectedPacket},
        {"stray packets before the key", cat({kSig, kUid, kPub}), ok, E::NoKeyPacket, E::UnexpectedPacket, ok},
        {"key version 2", versioned(tag::PublicKey, 2), ok, E::NoKeyPacket, E::UnexpectedPacket,
         E::UnexpectedPacket},
        {"key version 7, then version 6", cat({versioned(tag::PublicKey, 7), versioned(tag::PublicKey, 6)}), ok,
         E::NoKeyPacket, E::UnexpectedPacket, E::UnexpectedPacket},
        {"key version 1 only", versioned(tag::PublicKey, 1), E::NoKeyPacket, E::NoKeyPacket, E::UnexpectedPacket,
         E::UnexpectedPacket},
        {"empty key packet", packet(tag::PublicKey, {}), E::NoKeyPacket, E::NoKeyPacket, E::UnexpectedPacket,
         E::UnexpectedPacket},
        {"secret key, user ID, signature, secret subkey", cat({kSec, kUid, kSig, versioned(tag::SecretSubkey), kSig}),
         E::NoKeyPacket, ok, E::UnexpectedPacket, E::UnexpectedPacket},
        {"literal", kLiteral, E::NoKeyPacket, E::NoKeyPacket, M::Literal, E::UnexpectedPacket},
        {"marker and trust, then literal", cat({kMarker, kTrust, kLiteral}), E::NoKeyPacket, E::NoKeyPacket,
         M::Literal, E::UnexpectedPacket},
        {"literal, then bytes that are no packet", cat({kLiteral, text("\n")}), E::NotAPacket, E::NotAPacket,
         E::NotAPacket, E::UnexpectedPacket},
        {"literal, then a key packet", cat({kLiteral, kPub}), ok, E::NoKeyPacket, E::UnexpectedPacket,
         E::UnexpectedPacket},
        {"literal, then marker and trust", cat({kLiteral, kMarker, kTrust}), E::NoKeyPacket, E::NoKeyPacket,
         M::Literal, E::UnexpectedPacket},
        {"encrypted data, then bytes that are no packet", cat({kSkesk, packet(18, {1}), text("x")}), E::NotAPacket,
         E::NotAPacket, E::NotAPacket, E::UnexpectedPacket},
        {"compressed", kCompressed, E::NoKeyPacket, E::NoKeyPacket, M::Compressed, E::UnexpectedPacket},
        {"public-key session keys, encrypted data", cat({kPkesk, kPkesk, packet(18, {1})}), E::NoKeyPacket,
         E::NoKeyPacket, M::Encrypted, E::UnexpectedPacket},
        {"symmetric session key, old encrypted data", cat({kSkesk, packet(9, {1})}), E::NoKeyPacket, E::NoKeyPacket,
         M::Encrypted, E::UnexpectedPacket},
        {"session key only", kSkesk, E::NoKeyPacket, E::NoKeyPacket, M::Encrypted, E::UnexpectedPacket},
        {"bare integrity-protected data", packet(18, {1}), E::NoKeyPacket, E::NoKeyPacket, M::Encrypted,
         E::UnexpectedPacket},
        {"session key, AEAD data", cat({kSkesk, packet(20, {1})}), E::NoKeyPacket, E::NoKeyPacket, M::Encrypted,
         E::UnexpectedPacket},
        {"one-pass, literal, signature", cat({kOnePass, kLiteral, kSig}), E::NoKeyPacket, E::NoKeyPacket, M::Signed,
         E::UnexpectedPacket},
        {"two one-pass signers", cat({kOnePass, kOnePass, kLiteral, kSig, kSig}), E::NoKeyPacket, E::NoKeyPacket,
         M::Signed, E::UnexpectedPacket},
        {"one-pass around compressed data", cat({kOnePass, kCompressed, kSig}), E::NoKeyPacket, E::NoKeyPacket,
         M::Signed, E::UnexpectedPacket},
        {"one-pass around encrypted data", cat({kOnePass, kPkesk, packet(18, {1}), kSig}), E::NoKeyPacket,
         E::NoKeyPacket, M::Signed, E::UnexpectedPacket},
        {"one-pass with trust and marker between", cat({kOnePass, kTrust, kLiteral, kMarker, kSig}),
         E::NoKeyPacket, E::NoKeyPacket, M::Signed, E::UnexpectedPacket},
        {"one-pass without its signature", cat({kOnePass, kLiteral}), E::NoKeyPacket, E::NoKeyPacket,
         E::MissingSignature, E::UnexpectedPacket},
        {"one-pass closed by a user ID", cat({kOnePass, kLiteral, kUid}), E::NoKeyPacket, E::NoKeyPacket,
         E::MissingSignature, E::UnexpectedPacket},
        {"one-pass with one of two signatures", cat({kOnePass, kOnePass, kLiteral, kSig}), E::NoKeyPacket,
         E::NoKeyPacket, E::MissingSignature, E::UnexpectedPacket},
        {"one-pass closed by a version 7 signature", cat({kOnePass, kLiteral, versioned(tag::Signature, 7)}),
         E::NoKeyPacket, E::NoKeyPacket, E::BadSignatureVersion, E::UnexpectedPacket},
        {"lone signature (detached)", kSig, E::NoKeyPacket, E::NoKeyPacket, M::Signed, ok},
        {"marker, then a signature", cat({kMarker, kSig}), E::NoKeyPacket, E::NoKeyPacket, M::Signed, ok},
        {"two detached signatures", cat({kSig, kSig}), E::NoKeyPacket, E::NoKeyPacket, M::Signed, ok},
        {"signature, then literal", cat({kSig, kLiteral}), E::NoKeyPacket, E::NoKeyPacket, M::Signed, ok},
        {"signature, then a user ID", cat({kSig, kUid}), E::NoKeyPacket, E::NoKeyPacket, E::UnexpectedPacket, ok},
        {"signature, then bytes that are no packet", cat({kSig, text("\n")}), E::NotAPacket, E::NotAPacket,
         E::NotAPacket, ok},
        {"signature versions 2 and 6", cat({versioned(tag::Signature, 2), versioned(tag::Signature, 6)}),
         E::NoKeyPacket, E::NoKeyPacket, M::Signed, ok},
        {"signature version 7", versioned(tag::Signature, 7), E::NoKeyPacket, E::NoKeyPacket, E::BadSignatureVersion,
         E::BadSignatureVersion},
        {"user ID only", kUid, E::NoKeyPacket, E::NoKeyPacket, E::UnexpectedPacket, E::UnexpectedPacket},
        {"marker only", kMarker, E::NoKeyPacket, E::NoKeyPacket, E::MissingPacket, E::MissingPacket},
        {"nothing", {}, E::NoKeyPacket, E::NoKeyPacket, E::MissingPacket, E::MissingPacket},
        {"a truncated packet", {0xC2, 0x05, 0x04}, E::Truncated, E::Truncated, E::Truncated, E::Truncated},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(answer(read_transferable_public_key(c.input)), c.pub) << c.what;
        EXPECT_EQ(answer(read_transferable_secret_key(c.input)), c.sec) << c.what;
        EXPECT_EQ(answer(read_message(c.input)), c.msg) << c.what;
        EXPECT_EQ(answer(read_standalone_signature(c.input)), c.sig) << c.what;
    }
}

// A million nested signed messages: the nesting is walked in a loop, so this costs no stack.
TEST(PgpGrammar, MillionsOfNestedSignaturesDoNotExhaustTheStack) {
    constexpr std::size_t kDepth = 1'000'000;
    auto repeated = [](const Bytes& p, std::size_t n) {
        Bytes out(p.size() * n);
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = p[i % p.size()];
        return out;
    };
    const Bytes sigs = repeated(kSig, kDepth);
    EXPECT_EQ(answer(read_message(sigs)), Answer{PgpMessageType::Signed});
    EXPECT_EQ(answer(read_transferable_public_key(sigs)), Answer{PgpError::NoKeyPacket});

    const Bytes all = cat({repeated(kOnePass, kDepth), kLiteral, sigs});
    EXPECT_EQ(answer(read_message(all)), Answer{PgpMessageType::Signed});
    const Bytes one_short(all.begin(), all.end() - static_cast<std::ptrdiff_t>(kSig.size()));
    EXPECT_EQ(answer(read_message(one_short)), Answer{PgpError::MissingSignature});
}

}  // namespace
}  // namespace scanner_core_common_impls::pgp
