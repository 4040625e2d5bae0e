/*
 * Turns one RDN into text. Each attribute type is written in dotted form and looked up in
 * attribute_names. A named type whose value passes text_value is written NAME=value through
 * append_escaped. Every other attribute is written dotted=# followed by the lowercase hex of the
 * value's whole DER encoding. Attributes are joined by '+' in the order the view holds them.
 */
#include "rdn_text.hpp"

#include <cstdint>
#include <string_view>
#include <unordered_map>

#include "scanner_core_common_impls/text/utf8.hpp"

namespace scanner_core_common_impls::extractors {

namespace {

using der::Bytes;

// Shortest names, upper-cased, of the attribute types that have one in the usual object
// identifier database; every other type is written in the dotted form.
const std::unordered_map<std::string, std::string_view>& attribute_names() {
    static const std::unordered_map<std::string, std::string_view> names = [] {
        std::unordered_map<std::string, std::string_view> m;
        struct Arc { int arc; std::string_view name; };
        static constexpr Arc kX500[] = {
            {0, "OBJECTCLASS"}, {1, "ALIASEDOBJECTNAME"}, {2, "KNOWLEDGEINFORMATION"}, {3, "CN"},
            {4, "SN"}, {5, "SERIALNUMBER"}, {6, "C"}, {7, "L"}, {8, "ST"}, {9, "STREET"}, {10, "O"},
            {11, "OU"}, {12, "TITLE"}, {13, "DESCRIPTION"}, {14, "SEARCHGUIDE"},
            {15, "BUSINESSCATEGORY"}, {16, "POSTALADDRESS"}, {17, "POSTALCODE"},
            {18, "POSTOFFICEBOX"}, {20, "TELEPHONENUMBER"}, {21, "TELEXNUMBER"},
            {24, "X121ADDRESS"}, {26, "REGISTEREDADDRESS"}, {27, "DESTINATIONINDICATOR"},
            {29, "PRESENTATIONADDRESS"}, {31, "MEMBER"}, {32, "OWNER"}, {33, "ROLEOCCUPANT"},
            {34, "SEEALSO"}, {35, "USERPASSWORD"}, {36, "USERCERTIFICATE"}, {37, "CACERTIFICATE"},
            {40, "CROSSCERTIFICATEPAIR"}, {41, "NAME"}, {42, "GIVENNAME"}, {43, "INITIALS"},
            {44, "GENERATIONQUALIFIER"}, {45, "X500UNIQUEIDENTIFIER"}, {46, "DNQUALIFIER"},
            {47, "ENHANCEDSEARCHGUIDE"}, {48, "PROTOCOLINFORMATION"}, {49, "DISTINGUISHEDNAME"},
            {50, "UNIQUEMEMBER"}, {51, "HOUSEIDENTIFIER"}, {52, "SUPPORTEDALGORITHMS"},
            {53, "DELTAREVOCATIONLIST"}, {54, "DMDNAME"}, {65, "PSEUDONYM"}, {72, "ID-AT-ROLE"},
        };
        for (const Arc& a : kX500) m.emplace("2.5.4." + std::to_string(a.arc), a.name);
        static constexpr std::pair<std::string_view, std::string_view> kCollective[] = {
            {"7.1", "C-L"}, {"8.1", "C-ST"}, {"9.1", "C-STREET"}, {"10.1", "C-O"}, {"11.1", "C-OU"},
            {"16.1", "C-POSTALADDRESS"}, {"17.1", "C-POSTALCODE"}, {"18.1", "C-POSTOFFICEBOX"},
            {"20.1", "C-TELEPHONENUMBER"}, {"21.1", "C-TELEXNUMBER"},
        };
        // Collective attributes sit one arc deeper: "7.1" becomes the key "2.5.4.7.1".
        for (const auto& [arcs, n] : kCollective) m.emplace("2.5.4." + std::string(arcs), n);
        static constexpr Arc kPilot[] = {
            {1, "UID"}, {2, "TEXTENCODEDORADDRESS"}, {3, "MAIL"}, {4, "INFO"}, {5, "DRINK"},
            {6, "ROOMNUMBER"}, {7, "PHOTO"}, {8, "USERCLASS"}, {9, "HOST"}, {10, "MANAGER"},
            {11, "DOCUMENTIDENTIFIER"}, {12, "DOCUMENTTITLE"}, {13, "DOCUMENTVERSION"},
            {14, "DOCUMENTAUTHOR"}, {15, "DOCUMENTLOCATION"}, {20, "HOMEPHONE"}, {21, "SECRETARY"},
            {22, "OTHERMAILBOX"}, {23, "LASTMODIFIEDTIME"}, {24, "LASTMODIFIEDBY"}, {25, "DC"},
            {26, "ARECORD"}, {27, "MDRECORD"}, {28, "MXRECORD"}, {29, "NSRECORD"}, {30, "SOARECORD"},
            {31, "CNAMERECORD"}, {37, "ASSOCIATEDDOMAIN"}, {38, "ASSOCIATEDNAME"},
            {39, "HOMEPOSTALADDRESS"}, {40, "PERSONALTITLE"}, {41, "MOBILE"}, {42, "PAGER"},
            {43, "CO"}, {44, "UNIQUEIDENTIFIER"}, {45, "ORGANIZATIONALSTATUS"},
            {46, "JANETMAILBOX"}, {47, "MAILPREFERENCEOPTION"}, {48, "BUILDINGNAME"},
            {49, "DSAQUALITY"}, {50, "SINGLELEVELQUALITY"}, {51, "SUBTREEMINIMUMQUALITY"},
            {52, "SUBTREEMAXIMUMQUALITY"}, {53, "PERSONALSIGNATURE"}, {54, "DITREDIRECT"},
            {55, "AUDIO"}, {56, "DOCUMENTPUBLISHER"}, {60, "JPEGPHOTO"},
        };
        // The pilot arcs hang under their own prefix, e.g. arc 25 gives
        // "0.9.2342.19200300.100.1.25" mapped to "DC".
        for (const Arc& a : kPilot) m.emplace("0.9.2342.19200300.100.1." + std::to_string(a.arc), a.name);
        m.emplace("1.2.840.113549.1.9.1", "EMAIL");
        return m;
    }();
    return names;
}

// The PrintableString character set is ASCII letters, digits, space and '()+,-./:=?; any other
// octet sends a PrintableString value to the hex form.
bool printable(std::uint8_t c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    return std::string_view(" '()+,-./:=?").find(static_cast<char>(c)) != std::string_view::npos;
}

// Whether a value is a text string this form writes as text, and valid for its type.
bool text_value(const der::Tlv& v) {
    // Constructed or non-universal values never count as text, whatever their tag number.
    if (v.tag_class != der::TagClass::Universal || v.constructed) return false;
    switch (v.tag_number) {
        case der::tag::Utf8String:
            return text::is_valid_utf8(v.content);
        case der::tag::PrintableString:
            for (std::uint8_t c : v.content) if (!printable(c)) return false;
            return true;
        // TeletexString and IA5String pass only when every octet is 7-bit; any other universal
        // string type, such as BMPString, goes to the hex form.
        case 20:  // TeletexString
        case der::tag::Ia5String:
            for (std::uint8_t c : v.content) if (c > 0x7F) return false;
            return true;
        default:
            return false;
    }
}

constexpr char kHex[] = "0123456789abcdef";

void append_escaped(std::string& out, Bytes value) {
    // Index of the last octet, used to escape a trailing space; for an empty value it is 0, but
    // the loop never runs, so nothing is appended.
    const std::size_t last = value.empty() ? 0 : value.size() - 1;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const std::uint8_t c = value[i];
        // A '#' is escaped only as the first octet, where the hex form also starts with '#'; e.g.
        // "#a#" becomes "\#a#".
        if (i == 0 && c == '#') {
            out += "\\#";
        } else if (c == ' ' && (i == 0 || i == last)) {
            out += "\\ ";
        } else if (std::string_view("\"+,;<>\\").find(static_cast<char>(c)) != std::string_view::npos) {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            out += '\\';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        } else {
            out += static_cast<char>(c);
        }
    }
}

}  // namespace

std::optional<std::string> rdn_text(const schema::RdnView& rdn) {
    std::string out;
    for (std::size_t i = 0; i < rdn.size(); ++i) {
        if (i > 0) out += '+';
        const auto& atav = rdn[i];
        const auto dotted = der::oid_to_dotted(atav.type_oid);
        if (!dotted) return std::nullopt;
        const auto& names = attribute_names();
        auto named = names.find(*dotted);
        // Both a name and a text value are needed; a named type holding, e.g., a BMPString is
        // still written in the dotted form.
        if (named != names.end() && text_value(atav.value)) {
            out += named->second;
            out += '=';
            append_escaped(out, atav.value.content);
        } else {
            out += *dotted;
            out += "=#";
            // The encoding includes tag and length, e.g. a UTF8String "A" encoded as 0C 01 41 is
            // written "#0c0141".
            for (std::uint8_t b : atav.value.encoded) {
                out += kHex[b >> 4];
                out += kHex[b & 0x0F];
            }
        }
    }
    return out;
}

}  // namespace scanner_core_common_impls::extractors
