/*
 * Strict DER checkers for X.509 certificates and revocation lists, PKCS#10 requests, CMS
 * ContentInfo, SignedData and EnvelopedData, PKCS#8 private keys and a trust-settings sequence.
 * Each public entry point reads one outer TLV, then walks its content with a Reader whose take
 * calls consume elements in the order the structure lists them. Every check ends with at_end, so a
 * trailing element fails the whole decode. maybe yields a nested optional: the outer one is empty
 * on a read failure, the inner one is empty when the optional field is absent. Results are views
 * holding OIDs and content fields, not decoded values.
 */
#include "der_schemas.hpp"

#include "scanner_core_common_impls/der/schema_kit.hpp"

namespace scanner_core_common_impls::extractors::schema {

namespace {

using der::is;
using der::is_sequence;
using der::is_set;
using der::is_universal;
using der::maybe;
using der::Reader;
using der::take;
using der::take_any;
using der::take_universal;
using der::TagClass;
namespace tag = der::tag;

bool valid_oid_tlv(const Tlv& t) {
    return is_universal(t, false, tag::ObjectIdentifier) && valid_oid_content(t.content);
}

bool valid_integer_tlv(const Tlv& t) {
    return is_universal(t, false, tag::Integer) && valid_integer_content(t.content);
}

// DER allows only 0x00 and 0xFF as a BOOLEAN octet, so 0x01 or a two-octet value fails.
bool valid_boolean_tlv(const Tlv& t) {
    return is_universal(t, false, tag::Boolean) && t.content.size() == 1 &&
           (t.content[0] == 0x00 || t.content[0] == 0xFF);
}

// Reads count ASCII digits starting at from into out; for example, "0912" from 0 with count 2
// gives 9. out is left alone on any non-digit. Bounds are the caller's job: valid_time checks the
// length first.
bool digits(Bytes b, std::size_t from, std::size_t count, int& out) {
    int v = 0;
    for (std::size_t i = from; i < from + count; ++i) {
        if (b[i] < '0' || b[i] > '9') return false;
        v = v * 10 + (b[i] - '0');
    }
    out = v;
    return true;
}

bool valid_date(int year, int month, int day, int hour, int minute, int second) {
    // There are no lower checks on hour, minute and second because digits never yields a negative;
    // second 60 is refused.
    if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59) return false;
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int limit = kDays[month - 1];
    // Gregorian rule: 2000-02-29 passes, while 2100-02-29 fails, since 2100 is divisible by 100
    // but not by 400.
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (month == 2 && leap) limit = 29;
    return day <= limit;
}

// SEQUENCE { OBJECT IDENTIFIER, ANY OPTIONAL }
std::optional<AlgorithmIdentifierView> algorithm_identifier_content(Bytes content) {
    Reader r(content);
    auto oid = take_universal(r, false, tag::ObjectIdentifier);
    if (!oid || !valid_oid_content(oid->content)) return std::nullopt;
    AlgorithmIdentifierView view{oid->content, std::nullopt};
    // At most one parameters element is allowed, taken whatever its tag; a second one fails the
    // at_end check below.
    if (!r.at_end()) {
        auto params = take_any(r);
        if (!params) return std::nullopt;
        view.parameters = *params;
    }
    if (!r.at_end()) return std::nullopt;
    return view;
}

std::optional<AlgorithmIdentifierView> take_algorithm_identifier(Reader& r) {
    auto t = take_universal(r, true, tag::Sequence);
    if (!t) return std::nullopt;
    return algorithm_identifier_content(t->content);
}

std::optional<std::vector<RdnView>> take_name(Reader& r) {
    auto t = take_universal(r, true, tag::Sequence);
    if (!t) return std::nullopt;
    return name(*t);
}

bool take_time(Reader& r) {
    // The tag is not checked here; valid_time accepts only UTCTime or GeneralizedTime.
    auto t = take_any(r);
    return t && valid_time(*t);
}

// SEQUENCE { AlgorithmIdentifier, BIT STRING }
std::optional<AlgorithmIdentifierView> take_subject_public_key_info(Reader& r) {
    auto spki = take_universal(r, true, tag::Sequence);
    if (!spki) return std::nullopt;
    Reader inner(spki->content);
    auto alg = take_algorithm_identifier(inner);
    auto key = take_universal(inner, false, tag::BitString);
    // Both reads happen before any check, so a missing algorithm or key fails the same way. The
    // key's bits are not looked at beyond the unused-bits octet.
    if (!alg || !key || !valid_bit_string_content(key->content) || !inner.at_end()) return std::nullopt;
    return alg;
}

// Extension ::= SEQUENCE { extnID OID, critical BOOLEAN DEFAULT FALSE, extnValue OCTET STRING }
bool valid_extension(const Tlv& t) {
    if (!is_sequence(t)) return false;
    Reader r(t.content);
    auto oid = take_universal(r, false, tag::ObjectIdentifier);
    if (!oid || !valid_oid_content(oid->content)) return false;
    // critical is optional; when present it must be a well-formed BOOLEAN.
    auto critical = maybe(r, TagClass::Universal, false, tag::Boolean);
    if (!critical || (*critical && !valid_boolean_tlv(**critical))) return false;
    auto value = take_universal(r, false, tag::OctetString);
    return value && r.at_end();
}

// Extensions ::= SEQUENCE OF Extension
bool valid_extensions(const Tlv& t) {
    if (!is_sequence(t)) return false;
    Reader r(t.content);
    // An empty SEQUENCE passes, with no extension inside.
    while (!r.at_end()) {
        auto ext = take_any(r);
        if (!ext || !valid_extension(*ext)) return false;
    }
    return true;
}

// [n] EXPLICIT Extensions
bool valid_explicit_extensions(const Tlv& wrapper) {
    Reader r(wrapper.content);
    auto exts = take_any(r);
    // The explicit wrapper must hold exactly one Extensions SEQUENCE.
    return exts && valid_extensions(*exts) && r.at_end();
}

bool valid_tbs_certificate(const Tlv& tbs, AlgorithmIdentifierView& spki_algorithm) {
    if (!is_sequence(tbs)) return false;
    Reader r(tbs.content);
    // version is [0] EXPLICIT and optional; when present, its one INTEGER must be 0, 1 or 2.
    auto version = maybe(r, TagClass::ContextSpecific, true, 0);
    if (!version) return false;
    if (*version) {
        Reader v((*version)->content);
        auto number = take_any(v);
        if (!number || !small_integer(*number, 0, 2) || !v.at_end()) return false;
    }
    auto serial = take_any(r);
    if (!serial || !valid_integer_tlv(*serial)) return false;
    if (!take_algorithm_identifier(r)) return false;
    if (!take_name(r)) return false;
    auto validity = take_universal(r, true, tag::Sequence);
    if (!validity) return false;
    Reader times(validity->content);
    if (!take_time(times) || !take_time(times) || !times.at_end()) return false;
    if (!take_name(r)) return false;
    auto spki = take_subject_public_key_info(r);
    if (!spki) return false;
    // issuerUniqueID [1] and subjectUniqueID [2] are both optional and implicit, so they appear
    // primitive with bit-string content, and they must come in that order or the final at_end
    // fails.
    for (std::uint32_t unique_id : {1u, 2u}) {
        auto id = maybe(r, TagClass::ContextSpecific, false, unique_id);
        if (!id || (*id && !valid_bit_string_content((*id)->content))) return false;
    }
    auto extensions = maybe(r, TagClass::ContextSpecific, true, 3);
    if (!extensions || (*extensions && !valid_explicit_extensions(**extensions))) return false;
    if (!r.at_end()) return false;
    // The out parameter is written only after every field has passed.
    spki_algorithm = *spki;
    return true;
}

std::optional<CertificateView> certificate_tlv(const Tlv& cert) {
    if (!is_sequence(cert)) return std::nullopt;
    Reader r(cert.content);
    auto tbs = take_any(r);
    CertificateView view;
    // view.spki_algorithm is filled from inside the TBS check, so the view is complete only once
    // both checks below also pass.
    if (!tbs || !valid_tbs_certificate(*tbs, view.spki_algorithm)) return std::nullopt;
    auto sig_alg = take_algorithm_identifier(r);
    auto sig = take_universal(r, false, tag::BitString);
    if (!sig_alg || !sig || !valid_bit_string_content(sig->content) || !r.at_end()) return std::nullopt;
    view.signature_algorithm = *sig_alg;
    return view;
}

// revokedCertificates element: SEQUENCE { userCertificate INTEGER, revocationDate Time,
// crlEntryExtensions Extensions OPTIONAL }
bool valid_revoked_entry(const Tlv& t) {
    if (!is_sequence(t)) return false;
    Reader r(t.content);
    auto serial = take_any(r);
    if (!serial || !valid_integer_tlv(*serial) || !take_time(r)) return false;
    if (!r.at_end()) {
        auto exts = take_any(r);
        if (!exts || !valid_extensions(*exts)) return false;
    }
    return r.at_end();
}

bool valid_tbs_cert_list(const Tlv& tbs) {
    if (!is_sequence(tbs)) return false;
    Reader r(tbs.content);
    auto version = maybe(r, TagClass::Universal, false, tag::Integer);
    // Unlike a certificate's, the list's version is a bare optional INTEGER, and only the value 1
    // is accepted when it is present.
    if (!version || (*version && !small_integer(**version, 1, 1))) return false;
    if (!take_algorithm_identifier(r)) return false;
    if (!take_name(r)) return false;
    if (!take_time(r)) return false;
    // nextUpdate may be either time type. The loop tries UTCTime first, then GeneralizedTime, and
    // stops at the first one found, so at most one nextUpdate is consumed and a second time value
    // is left to fail the later checks.
    for (std::uint32_t time_tag : {tag::UtcTime, tag::GeneralizedTime}) {
        auto next_update = maybe(r, TagClass::Universal, false, time_tag);
        if (!next_update || (*next_update && !valid_time(**next_update))) return false;
        if (*next_update) break;
    }
    // revokedCertificates is optional; a present but empty SEQUENCE also passes.
    auto revoked = maybe(r, TagClass::Universal, true, tag::Sequence);
    if (!revoked) return false;
    if (*revoked) {
        Reader entries((*revoked)->content);
        while (!entries.at_end()) {
            auto entry = take_any(entries);
            if (!entry || !valid_revoked_entry(*entry)) return false;
        }
    }
    // crlExtensions sit under [0] EXPLICIT, unlike entry extensions, which are a bare SEQUENCE.
    auto extensions = maybe(r, TagClass::ContextSpecific, true, 0);
    if (!extensions || (*extensions && !valid_explicit_extensions(**extensions))) return false;
    return r.at_end();
}

std::optional<AlgorithmIdentifierView> certificate_list_tlv(const Tlv& list) {
    if (!is_sequence(list)) return std::nullopt;
    Reader r(list.content);
    auto tbs = take_any(r);
    if (!tbs || !valid_tbs_cert_list(*tbs)) return std::nullopt;
    auto sig_alg = take_algorithm_identifier(r);
    auto sig = take_universal(r, false, tag::BitString);
    if (!sig_alg || !sig || !valid_bit_string_content(sig->content) || !r.at_end()) return std::nullopt;
    return sig_alg;
}

// Lets set_of take an attribute's values with no rule on each element beyond what set_of itself
// applies.
bool any_value(const Tlv&) { return true; }

// Attribute ::= SEQUENCE { type OID, values SET OF ANY }
bool valid_attribute(const Tlv& t) {
    if (!is_sequence(t)) return false;
    Reader r(t.content);
    auto type = take_any(r);
    auto values = take_universal(r, true, tag::Set);
    if (!type || !valid_oid_tlv(*type) || !values || !r.at_end()) return false;
    return set_of(values->content, any_value).has_value();
}

// Optional [n] IMPLICIT SET OF Attribute.
bool maybe_attributes(Reader& r, std::uint32_t number) {
    auto attrs = maybe(r, TagClass::ContextSpecific, true, number);
    // Fails only on a read error or a bad attribute; an absent field is fine and yields true.
    if (!attrs) return false;
    return !*attrs || set_of((*attrs)->content, valid_attribute).has_value();
}

std::optional<IssuerAndSerialView> issuer_and_serial(const Tlv& t) {
    if (!is_sequence(t)) return std::nullopt;
    Reader r(t.content);
    auto issuer = take_name(r);
    auto serial = take_any(r);
    if (!issuer || !serial || !valid_integer_tlv(*serial) || !r.at_end()) return std::nullopt;
    // Keeps the serial's content octets, not its full encoding.
    return IssuerAndSerialView{std::move(*issuer), serial->content};
}

std::optional<SignerInfoView> signer_info(const Tlv& t) {
    if (!is_sequence(t)) return std::nullopt;
    Reader r(t.content);
    SignerInfoView view;
    auto version_tlv = take_any(r);
    if (!version_tlv) return std::nullopt;
    auto version = small_integer(*version_tlv, 0, 5);
    if (!version) return std::nullopt;
    view.version = static_cast<std::uint32_t>(*version);
    auto sid = take_any(r);
    if (!sid) return std::nullopt;
    // sid is either issuerAndSerialNumber, a SEQUENCE, or subjectKeyIdentifier as primitive [0];
    // any other tag refuses the signer.
    if (is_sequence(*sid)) {
        view.issuer_and_serial = issuer_and_serial(*sid);
        if (!view.issuer_and_serial) return std::nullopt;
    } else if (is(*sid, TagClass::ContextSpecific, false, 0)) {
        view.subject_key_identifier = sid->content;
    } else {
        return std::nullopt;
    }
    auto digest = take_algorithm_identifier(r);
    // Signed attributes [0] come between the digest and signature algorithms, and unsigned
    // attributes [1] come after the signature; both are checked but not kept.
    if (!digest || !maybe_attributes(r, 0)) return std::nullopt;
    auto signature_alg = take_algorithm_identifier(r);
    auto signature = take_universal(r, false, tag::OctetString);
    if (!signature_alg || !signature || !maybe_attributes(r, 1) || !r.at_end()) return std::nullopt;
    // Only the algorithm OIDs are stored; parameters are dropped.
    view.digest_algorithm = digest->oid;
    view.signature_algorithm = signature_alg->oid;
    view.signature = signature->content;
    return view;
}

// CertificateChoices: a plain certificate, or one of the other forms, each an IMPLICIT SEQUENCE: [0]
// extended certificate, [1] version 1 attribute certificate, [2] version 2 attribute certificate, [3]
// other. The other forms are skipped, so their insides are not looked at.
bool valid_certificate_choice(const Tlv& t) {
    if (is_sequence(t)) return certificate_tlv(t).has_value();
    // The non-plain forms pass on tag alone: any constructed context-specific tag from 0 to 3.
    return t.tag_class == TagClass::ContextSpecific && t.constructed && t.tag_number <= 3;
}

// RevocationInfoChoice: a plain CertificateList, or [1] other.
bool valid_revocation_choice(const Tlv& t) {
    if (is_sequence(t)) return certificate_list_tlv(t).has_value();
    return is(t, TagClass::ContextSpecific, true, 1);
}

bool valid_algorithm_identifier_tlv(const Tlv& t) {
    return is_sequence(t) && algorithm_identifier_content(t.content).has_value();
}

// KeyTransRecipientInfo, or one of the other recipient forms ([1] to [4]), whose insides are not
// needed for the record.
bool valid_recipient_info(const Tlv& t) {
    if (!is_sequence(t)) {
        // The other recipient forms pass on tag alone: constructed context-specific 1 through 4.
        return t.tag_class == TagClass::ContextSpecific && t.constructed && t.tag_number >= 1 &&
               t.tag_number <= 4;
    }
    Reader r(t.content);
    auto version = take_any(r);
    auto rid = take_any(r);
    if (!version || !small_integer(*version, 0, 5) || !rid) return false;
    // rid is either issuerAndSerialNumber as a SEQUENCE or subjectKeyIdentifier as primitive [0].
    if (is_sequence(*rid)) {
        if (!issuer_and_serial(*rid)) return false;
    } else if (!is(*rid, TagClass::ContextSpecific, false, 0)) {
        return false;
    }
    auto alg = take_algorithm_identifier(r);
    auto key = take_universal(r, false, tag::OctetString);
    return alg && key && r.at_end();
}

}  // namespace

std::optional<std::int64_t> small_integer(const Tlv& tlv, std::int64_t lo, std::int64_t hi) {
    if (!is_universal(tlv, false, tag::Integer) || !valid_integer_content(tlv.content)) return std::nullopt;
    if (tlv.content.size() > 4) return std::nullopt;  // far outside every range used here
    // Two's complement, at most four octets.
    std::uint32_t raw = (tlv.content[0] & 0x80) ? 0xFFFFFFFFu : 0u;
    // Example: content {0xFF} starts raw at 0xFFFFFFFF and stays there, read back as -1. Content
    // {0x00, 0x80} starts at 0 and ends at 128, since the leading zero octet only marks the sign.
    for (std::uint8_t b : tlv.content) raw = (raw << 8) | b;
    const std::int64_t value = static_cast<std::int32_t>(raw);
    if (value < lo || value > hi) return std::nullopt;
    return value;
}

bool valid_time(const Tlv& tlv) {
    if (tlv.tag_class != TagClass::Universal || tlv.constructed) return false;
    Bytes b = tlv.content;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    std::size_t at = 0;
    // UTCTime must be exactly YYMMDDhhmmssZ, 13 octets, with no fractions and no other zone.
    if (tlv.tag_number == tag::UtcTime) {
        if (b.size() != 13 || !digits(b, 0, 2, year)) return false;
        // Two-digit years pivot at 50: 49 means 2049, and 50 means 1950.
        year += year < 50 ? 2000 : 1900;
        at = 2;
    } else if (tlv.tag_number == tag::GeneralizedTime) {
        // GeneralizedTime must be exactly YYYYMMDDhhmmssZ, 15 octets, with no fractional seconds.
        if (b.size() != 15 || !digits(b, 0, 4, year)) return false;
        at = 4;
    } else {
        return false;
    }
    if (!digits(b, at, 2, month) || !digits(b, at + 2, 2, day) || !digits(b, at + 4, 2, hour) ||
        !digits(b, at + 6, 2, minute) || !digits(b, at + 8, 2, second) || b[at + 10] != 'Z') {
        return false;
    }
    return valid_date(year, month, day, hour, minute, second);
}

bool valid_bit_string_content(Bytes content) {
    // The first octet counts the unused bits of the last octet, so it must be 0 to 7. An empty bit
    // string is only {0x00}, and {0x03} with no data fails.
    if (content.empty() || content[0] > 7) return false;
    return content.size() > 1 || content[0] == 0;
}

std::optional<AlgorithmIdentifierView> algorithm_identifier(const Tlv& tlv) {
    if (!is_sequence(tlv)) return std::nullopt;
    return algorithm_identifier_content(tlv.content);
}

std::optional<std::vector<RdnView>> name(const Tlv& tlv) {
    if (!is_sequence(tlv)) return std::nullopt;
    std::vector<RdnView> rdns;
    Reader r(tlv.content);
    // An empty Name SEQUENCE passes and yields no RDNs.
    while (!r.at_end()) {
        auto rdn = take_any(r);
        // Each RDN must be a SET. The predicate checks that every AttributeTypeAndValue is an OID
        // followed by exactly one value of any type.
        if (!rdn || !is_set(*rdn)) return std::nullopt;
        auto atavs = set_of(rdn->content, [](const Tlv& t) {
            if (!is_sequence(t)) return false;
            Reader inner(t.content);
            auto type = take_any(inner);
            auto value = take_any(inner);
            return type && valid_oid_tlv(*type) && value && inner.at_end();
        });
        if (!atavs) return std::nullopt;
        RdnView view;
        view.reserve(atavs->size());
        for (const Tlv& atav : *atavs) {
            // The elements already passed the predicate above, so both next calls are expected to
            // yield a value.
            Reader inner(atav.content);
            auto type = inner.next();
            auto value = inner.next();
            view.push_back(AttributeTypeAndValueView{type->content, *value});
        }
        rdns.push_back(std::move(view));
    }
    return rdns;
}

std::optional<CertificateView> certificate(Bytes input) {
    auto cert = der::read_single(input);
    if (!cert) return std::nullopt;
    return certificate_tlv(*cert);
}

CertificateSplit split_certificate(Bytes input) {
    auto first = der::read_tlv(input);
    if (!first || !is_sequence(*first) || !certificate_tlv(*first)) return {};
    std::size_t size = first->encoded.size();
    // For a 900-byte certificate at the start of a 1000-byte input, the result is Trailing with
    // size 900; an exact fit gives Exact. A refused certificate gives the default-constructed
    // split.
    return {size == input.size() ? CertificateSplit::Kind::Exact : CertificateSplit::Kind::Trailing, size};
}

std::optional<AlgorithmIdentifierView> certificate_list_signature_algorithm(Bytes input) {
    auto list = der::read_single(input);
    if (!list) return std::nullopt;
    return certificate_list_tlv(*list);
}

std::optional<AlgorithmIdentifierView> certification_request_signature_algorithm(Bytes input) {
    auto request = der::read_single(input);
    if (!request || !is_sequence(*request)) return std::nullopt;
    Reader r(request->content);
    auto info = take_universal(r, true, tag::Sequence);
    if (!info) return std::nullopt;
    {
        Reader fields(info->content);
        auto version = take_any(fields);
        // A request's version must be 0.
        if (!version || !small_integer(*version, 0, 0)) return std::nullopt;
        if (!take_name(fields) || !take_subject_public_key_info(fields)) return std::nullopt;
        // attributes [0] must be present here, read with take rather than maybe.
        auto attributes = take(fields, TagClass::ContextSpecific, true, 0);
        if (!attributes || !set_of(attributes->content, valid_attribute) || !fields.at_end()) {
            return std::nullopt;
        }
    }
    // The inner block only validates; its fields are dropped, and only the outer signature
    // algorithm is returned.
    auto sig_alg = take_algorithm_identifier(r);
    auto sig = take_universal(r, false, tag::BitString);
    if (!sig_alg || !sig || !valid_bit_string_content(sig->content) || !r.at_end()) return std::nullopt;
    return sig_alg;
}

std::optional<TrustSettingsView> trust_settings(Bytes input) {
    auto outer = der::read_single(input);
    if (!outer || !is_sequence(*outer)) return std::nullopt;
    Reader r(outer->content);
    TrustSettingsView view;
    std::optional<Tlv> element;
    // An empty outer SEQUENCE is accepted, with both allowed and rejected absent.
    if (!r.at_end()) {
        element = take_any(r);
        if (!element) return std::nullopt;
    }
    // A leading SEQUENCE is read as the allowed list of OIDs; anything else in first place is kept
    // as rejected. For example, SEQUENCE { SEQUENCE { oid }, X } gives allowed [oid] and rejected
    // X, while SEQUENCE { X } with X not a SEQUENCE gives only rejected X.
    if (element && is_sequence(*element)) {
        std::vector<Bytes> oids;
        Reader list(element->content);
        while (!list.at_end()) {
            auto oid = take_any(list);
            if (!oid || !valid_oid_tlv(*oid)) return std::nullopt;
            oids.push_back(oid->content);
        }
        view.allowed = std::move(oids);
        element.reset();
        if (!r.at_end()) {
            element = take_any(r);
            if (!element) return std::nullopt;
        }
    }
    view.rejected = element;
    // More than the two expected elements fails.
    if (!r.at_end()) return std::nullopt;
    return view;
}

std::optional<ContentInfoView> content_info(Bytes input) {
    auto outer = der::read_single(input);
    if (!outer || !is_sequence(*outer)) return std::nullopt;
    Reader r(outer->content);
    auto type = take_any(r);
    // The [0] content is required here and must hold a single TLV that read_single accepts.
    auto wrapper = take(r, TagClass::ContextSpecific, true, 0);
    if (!type || !valid_oid_tlv(*type) || !wrapper || !r.at_end()) return std::nullopt;
    auto content = der::read_single(wrapper->content);
    if (!content) return std::nullopt;
    return ContentInfoView{type->content, *content};
}

std::optional<SignedDataView> signed_data(const Tlv& tlv) {
    if (!is_sequence(tlv)) return std::nullopt;
    Reader r(tlv.content);
    SignedDataView view;
    auto version_tlv = take_any(r);
    if (!version_tlv) return std::nullopt;
    auto version = small_integer(*version_tlv, 0, 5);
    if (!version) return std::nullopt;
    view.version = static_cast<std::uint32_t>(*version);

    auto digests = take_universal(r, true, tag::Set);
    if (!digests) return std::nullopt;
    auto digest_set = set_of(digests->content, valid_algorithm_identifier_tlv);
    if (!digest_set) return std::nullopt;
    // algorithm_identifier is dereferenced without a check because the set_of predicate already
    // accepted each element.
    for (const Tlv& alg : *digest_set) view.digest_algorithms.push_back(algorithm_identifier(alg)->oid);

    auto encap = take_universal(r, true, tag::Sequence);
    if (!encap) return std::nullopt;
    {
        Reader inner(encap->content);
        auto type = take_any(inner);
        if (!type || !valid_oid_tlv(*type)) return std::nullopt;
        // eContent [0] is optional; when present, its inner TLV is checked by read_single but not
        // kept.
        auto content = maybe(inner, TagClass::ContextSpecific, true, 0);
        if (!content) return std::nullopt;
        if (*content && !der::read_single((*content)->content)) return std::nullopt;
        if (!inner.at_end()) return std::nullopt;
        view.encapsulated_content_type = type->content;
    }

    auto certificates = maybe(r, TagClass::ContextSpecific, true, 0);
    if (!certificates) return std::nullopt;
    if (*certificates) {
        auto set = set_of((*certificates)->content, valid_certificate_choice);
        if (!set) return std::nullopt;
        std::vector<Bytes> plain;
        for (const Tlv& choice : *set) {
            // Only plain certificates are kept, as their full encodings; the other choices were
            // only tag-checked.
            if (is_sequence(choice)) plain.push_back(choice.encoded);
        }
        view.certificates = std::move(plain);
    }

    auto crls = maybe(r, TagClass::ContextSpecific, true, 1);
    if (!crls) return std::nullopt;
    if (*crls) {
        auto set = set_of((*crls)->content, valid_revocation_choice);
        if (!set) return std::nullopt;
        std::vector<Bytes> plain;
        for (const Tlv& choice : *set) {
            // The same rule holds for lists: only plain CertificateLists are kept.
            if (is_sequence(choice)) plain.push_back(choice.encoded);
        }
        view.crls = std::move(plain);
    }

    auto signers = take_universal(r, true, tag::Set);
    if (!signers || !r.at_end()) return std::nullopt;
    // Each signer is decoded once by the predicate and again when stored, which is why the
    // dereference below needs no check.
    auto signer_set = set_of(signers->content, [](const Tlv& t) { return signer_info(t).has_value(); });
    if (!signer_set) return std::nullopt;
    for (const Tlv& signer : *signer_set) view.signer_infos.push_back(*signer_info(signer));
    return view;
}

std::optional<std::uint32_t> enveloped_data_version(const Tlv& tlv) {
    if (!is_sequence(tlv)) return std::nullopt;
    Reader r(tlv.content);
    auto version_tlv = take_any(r);
    if (!version_tlv) return std::nullopt;
    auto version = small_integer(*version_tlv, 0, 5);
    if (!version) return std::nullopt;
    // originatorInfo [0] is optional and not looked into.
    auto originator = maybe(r, TagClass::ContextSpecific, true, 0);
    if (!originator) return std::nullopt;
    auto recipients = take_universal(r, true, tag::Set);
    if (!recipients || !set_of(recipients->content, valid_recipient_info)) return std::nullopt;
    auto encrypted = take_universal(r, true, tag::Sequence);
    if (!encrypted) return std::nullopt;
    {
        Reader inner(encrypted->content);
        auto type = take_any(inner);
        if (!type || !valid_oid_tlv(*type) || !take_algorithm_identifier(inner)) return std::nullopt;
        // encryptedContent is an optional primitive [0].
        auto content = maybe(inner, TagClass::ContextSpecific, false, 0);
        if (!content || !inner.at_end()) return std::nullopt;
    }
    if (!maybe_attributes(r, 1) || !r.at_end()) return std::nullopt;
    // Only the version is returned; everything else was just validated.
    return static_cast<std::uint32_t>(*version);
}

std::optional<PrivateKeyInfoView> private_key_info(Bytes input) {
    auto outer = der::read_single(input);
    if (!outer || !is_sequence(*outer)) return std::nullopt;
    Reader r(outer->content);
    auto version_tlv = take_any(r);
    if (!version_tlv) return std::nullopt;
    // The PKCS#8 version is 0 or 1.
    auto version = small_integer(*version_tlv, 0, 1);
    if (!version) return std::nullopt;
    auto algorithm = take_algorithm_identifier(r);
    auto key = take_universal(r, false, tag::OctetString);
    if (!algorithm || !key || !maybe_attributes(r, 0)) return std::nullopt;
    auto public_key = maybe(r, TagClass::ContextSpecific, false, 1);
    // The [1] public key is allowed only in a version 1 structure and must be valid bit-string
    // content.
    if (!public_key || (*public_key && (*version != 1 || !valid_bit_string_content((**public_key).content)))) {
        return std::nullopt;
    }
    if (!r.at_end()) return std::nullopt;
    // Returns the algorithm and the private key's OCTET STRING content; attributes and the public
    // key are dropped.
    return PrivateKeyInfoView{*algorithm, key->content};
}

}  // namespace scanner_core_common_impls::extractors::schema
