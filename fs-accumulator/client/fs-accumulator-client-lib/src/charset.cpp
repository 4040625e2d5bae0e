/*
 * Turns the body of an error answer into UTF-8 text. decode_body_text chooses an encoding, first
 * from a leading byte-order mark, then from the content type's charset parameter looked up in the
 * label table, and otherwise UTF-8. decode_as then runs the decoder kind that table gives: an ICU
 * converter, one of two built-in single-byte maps, the replacement encoding, or the model's lossy
 * UTF-8 decoder. When an ICU converter cannot be opened or fails, the body is read as UTF-8
 * instead, so some text always comes back.
 */
#include "fs_accumulator_client_lib/charset.hpp"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "model_types/text.hpp"

namespace fs_accumulator_client_lib::http {

namespace {

// Only A to Z change, so bytes above 0x7F pass through untouched and the current locale plays no
// part.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = ascii_lower(c);
    return out;
}

// Trims space, tab, LF, CR and form feed; vertical tab is not among them.
std::string_view trim_ascii_space(std::string_view s) {
    auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; };
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

// How an encoding is decoded.
enum class Decoder : std::uint8_t {
    Utf8,         // the model's lossy UTF-8 decoder
    Icu,          // the ICU converter named beside it
    Iso8859_16,   // the table below: this ICU build has no converter for it
    Replacement,  // the WHATWG "replacement" encoding: any input is one U+FFFD
    UserDefined,  // the WHATWG "x-user-defined" encoding: 0x80..0xFF to U+F780..U+F7FF
};

struct Encoding {
    const char* name;       // the encoding's name in the WHATWG Encoding Standard
    Decoder decoder;
    const char* converter;  // ICU converter name, for Decoder::Icu
    // encoding_for_label splits this on single spaces, so a double space here would give an empty
    // token that no label can match.
    std::string_view labels;  // every label of the encoding, separated by single spaces
};

// The WHATWG Encoding Standard's encodings with all their labels, in the standard's order, and the ICU
// converter that decodes each. GBK is decoded by the gb18030 decoder, as the standard says.
constexpr Encoding kEncodings[] = {
    {"UTF-8", Decoder::Utf8, nullptr, "unicode-1-1-utf-8 unicode11utf8 unicode20utf8 utf-8 utf8 x-unicode20utf8"},
    {"IBM866", Decoder::Icu, "ibm-866", "866 cp866 csibm866 ibm866"},
    {"ISO-8859-2", Decoder::Icu, "ISO-8859-2",
     "csisolatin2 iso-8859-2 iso-ir-101 iso8859-2 iso88592 iso_8859-2 iso_8859-2:1987 l2 latin2"},
    {"ISO-8859-3", Decoder::Icu, "ISO-8859-3",
     "csisolatin3 iso-8859-3 iso-ir-109 iso8859-3 iso88593 iso_8859-3 iso_8859-3:1988 l3 latin3"},
    {"ISO-8859-4", Decoder::Icu, "ISO-8859-4",
     "csisolatin4 iso-8859-4 iso-ir-110 iso8859-4 iso88594 iso_8859-4 iso_8859-4:1988 l4 latin4"},
    {"ISO-8859-5", Decoder::Icu, "ISO-8859-5",
     "csisolatincyrillic cyrillic iso-8859-5 iso-ir-144 iso8859-5 iso88595 iso_8859-5 iso_8859-5:1988"},
    {"ISO-8859-6", Decoder::Icu, "ISO-8859-6",
     "arabic asmo-708 csiso88596e csiso88596i csisolatinarabic ecma-114 iso-8859-6 iso-8859-6-e iso-8859-6-i "
     "iso-ir-127 iso8859-6 iso88596 iso_8859-6 iso_8859-6:1987"},
    {"ISO-8859-7", Decoder::Icu, "ISO-8859-7",
     "csisolatingreek ecma-118 elot_928 greek greek8 iso-8859-7 iso-ir-126 iso8859-7 iso88597 iso_8859-7 "
     "iso_8859-7:1987 sun_eu_greek"},
    {"ISO-8859-8", Decoder::Icu, "ISO-8859-8",
     "csiso88598e csisolatinhebrew hebrew iso-8859-8 iso-8859-8-e iso-ir-138 iso8859-8 iso88598 iso_8859-8 "
     "iso_8859-8:1988 visual"},
    {"ISO-8859-8-I", Decoder::Icu, "ISO-8859-8", "csiso88598i iso-8859-8-i logical"},
    {"ISO-8859-10", Decoder::Icu, "ISO-8859-10", "csisolatin6 iso-8859-10 iso-ir-157 iso8859-10 iso885910 l6 latin6"},
    {"ISO-8859-13", Decoder::Icu, "ISO-8859-13", "iso-8859-13 iso8859-13 iso885913"},
    {"ISO-8859-14", Decoder::Icu, "ISO-8859-14", "iso-8859-14 iso8859-14 iso885914"},
    {"ISO-8859-15", Decoder::Icu, "ISO-8859-15", "csisolatin9 iso-8859-15 iso8859-15 iso885915 iso_8859-15 l9"},
    {"ISO-8859-16", Decoder::Iso8859_16, nullptr, "iso-8859-16"},
    {"KOI8-R", Decoder::Icu, "KOI8-R", "cskoi8r koi koi8 koi8-r koi8_r"},
    {"KOI8-U", Decoder::Icu, "KOI8-U", "koi8-ru koi8-u"},
    {"macintosh", Decoder::Icu, "macintosh", "csmacintosh mac macintosh x-mac-roman"},
    {"windows-874", Decoder::Icu, "windows-874", "dos-874 iso-8859-11 iso8859-11 iso885911 tis-620 windows-874"},
    {"windows-1250", Decoder::Icu, "windows-1250", "cp1250 windows-1250 x-cp1250"},
    {"windows-1251", Decoder::Icu, "windows-1251", "cp1251 windows-1251 x-cp1251"},
    {"windows-1252", Decoder::Icu, "windows-1252",
     "ansi_x3.4-1968 ascii cp1252 cp819 csisolatin1 ibm819 iso-8859-1 iso-ir-100 iso8859-1 iso88591 iso_8859-1 "
     "iso_8859-1:1987 l1 latin1 us-ascii windows-1252 x-cp1252"},
    {"windows-1253", Decoder::Icu, "windows-1253", "cp1253 windows-1253 x-cp1253"},
    {"windows-1254", Decoder::Icu, "windows-1254",
     "cp1254 csisolatin5 iso-8859-9 iso-ir-148 iso8859-9 iso88599 iso_8859-9 iso_8859-9:1989 l5 latin5 "
     "windows-1254 x-cp1254"},
    {"windows-1255", Decoder::Icu, "windows-1255", "cp1255 windows-1255 x-cp1255"},
    {"windows-1256", Decoder::Icu, "windows-1256", "cp1256 windows-1256 x-cp1256"},
    {"windows-1257", Decoder::Icu, "windows-1257", "cp1257 windows-1257 x-cp1257"},
    {"windows-1258", Decoder::Icu, "windows-1258", "cp1258 windows-1258 x-cp1258"},
    {"x-mac-cyrillic", Decoder::Icu, "x-mac-cyrillic", "x-mac-cyrillic x-mac-ukrainian"},
    {"GBK", Decoder::Icu, "GB18030",
     "chinese csgb2312 csiso58gb231280 gb2312 gb_2312 gb_2312-80 gbk iso-ir-58 x-gbk"},
    {"gb18030", Decoder::Icu, "GB18030", "gb18030"},
    {"Big5", Decoder::Icu, "Big5-HKSCS", "big5 big5-hkscs cn-big5 csbig5 x-x-big5"},
    {"EUC-JP", Decoder::Icu, "EUC-JP", "cseucpkdfmtjapanese euc-jp x-euc-jp"},
    {"ISO-2022-JP", Decoder::Icu, "ISO-2022-JP", "csiso2022jp iso-2022-jp"},
    {"Shift_JIS", Decoder::Icu, "windows-31j",
     "csshiftjis ms932 ms_kanji shift-jis shift_jis sjis windows-31j x-sjis"},
    {"EUC-KR", Decoder::Icu, "windows-949",
     "cseuckr csksc56011987 euc-kr iso-ir-149 korean ks_c_5601-1987 ks_c_5601-1989 ksc5601 ksc_5601 windows-949"},
    {"replacement", Decoder::Replacement, nullptr,
     "csiso2022kr hz-gb-2312 iso-2022-cn iso-2022-cn-ext iso-2022-kr replacement"},
    {"UTF-16BE", Decoder::Icu, "UTF-16BE", "unicodefffe utf-16be"},
    {"UTF-16LE", Decoder::Icu, "UTF-16LE", "csunicode iso-10646-ucs-2 ucs-2 unicode unicodefeff utf-16 utf-16le"},
    {"x-user-defined", Decoder::UserDefined, nullptr, "x-user-defined"},
};

// ISO-8859-16, bytes 0xA0 to 0xFF (the bytes below are their own code points).
constexpr char16_t kIso8859_16High[96] = {
    0x00A0, 0x0104, 0x0105, 0x0141, 0x20AC, 0x201E, 0x0160, 0x00A7, 0x0161, 0x00A9, 0x0218, 0x00AB,
    0x0179, 0x00AD, 0x017A, 0x017B, 0x00B0, 0x00B1, 0x010C, 0x0142, 0x017D, 0x201D, 0x00B6, 0x00B7,
    0x017E, 0x010D, 0x0219, 0x00BB, 0x0152, 0x0153, 0x0178, 0x017C, 0x00C0, 0x00C1, 0x00C2, 0x0102,
    0x00C4, 0x0106, 0x00C6, 0x00C7, 0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF,
    0x0110, 0x0143, 0x00D2, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x015A, 0x0170, 0x00D9, 0x00DA, 0x00DB,
    0x00DC, 0x0118, 0x021A, 0x00DF, 0x00E0, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x0107, 0x00E6, 0x00E7,
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF, 0x0111, 0x0144, 0x00F2, 0x00F3,
    0x00F4, 0x0151, 0x00F6, 0x015B, 0x0171, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x0119, 0x021B, 0x00FF,
};

// The encoding a label names (ASCII white space around it ignored, ASCII case ignored); nullptr when the
// label is none of the standard's.
const Encoding* encoding_for_label(std::string_view label) {
    // A label is matched after trimming and lowering, so " UTF-8 " becomes "utf-8" and finds the
    // UTF-8 entry.
    const std::string l = lower(trim_ascii_space(label));
    // Each token in the table has no spaces, so an empty label or one with an inner space could
    // never match; it is refused at once.
    if (l.empty() || l.find(' ') != std::string::npos) return nullptr;
    // The first match in table order wins.
    for (const auto& encoding : kEncodings) {
        std::string_view labels = encoding.labels;
        while (!labels.empty()) {
            // Walks one space-free token at a time. For "866 cp866", end is 3 and the token is
            // "866"; removing 4 characters leaves "cp866". There find gives npos, so end becomes
            // 5, and min(6, 5) removes exactly the 5 that remain, which ends the loop.
            const std::size_t end = std::min(labels.find(' '), labels.size());
            if (labels.substr(0, end) == l) return &encoding;
            labels.remove_prefix(std::min(end + 1, labels.size()));
        }
    }
    return nullptr;
}

// The value of the "charset" parameter of a content-type value, unquoted.
std::optional<std::string> charset_parameter(std::string_view content_type) {
    // Looks at each parameter after a ';'; the first one named charset (in any case) wins, and a
    // parameter without '=' is skipped. For "application/json; Charset=\"UTF-16\"", the name
    // lowers to "charset" and the value loses its quotes, giving UTF-16.
    std::size_t pos = content_type.find(';');
    while (pos != std::string_view::npos) {
        std::string_view rest = content_type.substr(pos + 1);
        const std::size_t next = rest.find(';');
        std::string_view param = trim_ascii_space(rest.substr(0, next));
        const std::size_t eq = param.find('=');
        if (eq != std::string_view::npos && lower(trim_ascii_space(param.substr(0, eq))) == "charset") {
            std::string_view value = trim_ascii_space(param.substr(eq + 1));
            // Quotes are stripped only when both ends have one; a lone quote stays part of the
            // value, which then matches no label.
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
                value = value.substr(1, value.size() - 2);
            }
            return std::string(value);
        }
        // `next` counts from `rest`, which starts one past `pos`, so pos + 1 + next is the next
        // ';' as an index into the whole value.
        pos = next == std::string_view::npos ? next : pos + 1 + next;
    }
    return std::nullopt;
}

// On an illegal, unassigned or irregular input sequence, writes one U+FFFD and clears the error so
// conversion goes on. Any other callback reason is left as ICU gave it.
void to_unicode_with_replacement(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                                  UConverterCallbackReason reason, UErrorCode* err) {
    if (reason == UCNV_ILLEGAL || reason == UCNV_UNASSIGNED || reason == UCNV_IRREGULAR) {
        static const UChar replacement = 0xFFFD;
        *err = U_ZERO_ERROR;
        ucnv_cbToUWriteUChars(args, &replacement, 1, 0, err);
    }
}

struct ConverterClose {
    void operator()(UConverter* c) const { ucnv_close(c); }
};

// Decodes with an ICU converter; nullopt when the converter cannot be used.
std::optional<std::string> decode_with(const char* converter, std::string_view bytes) {
    // ICU takes lengths as int32_t; a larger body gets nullopt, which sends decode_as to the UTF-8
    // fallback.
    if (bytes.size() > static_cast<std::size_t>(INT32_MAX / 2)) return std::nullopt;
    UErrorCode err = U_ZERO_ERROR;
    // The converter is owned here, so every early return below closes it.
    std::unique_ptr<UConverter, ConverterClose> cnv(ucnv_open(converter, &err));
    if (U_FAILURE(err) || !cnv) return std::nullopt;
    ucnv_setToUCallBack(cnv.get(), to_unicode_with_replacement, nullptr, nullptr, nullptr, &err);
    if (U_FAILURE(err)) return std::nullopt;

    const auto length = static_cast<int32_t>(bytes.size());
    // Preflight, then convert.
    int32_t needed = ucnv_toUChars(cnv.get(), nullptr, 0, bytes.data(), length, &err);
    if (err != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(err)) return std::nullopt;
    err = U_ZERO_ERROR;
    // The count pass consumed the input and may have left converter state (such as a shift state),
    // so the converter is reset before the real pass.
    ucnv_reset(cnv.get());
    // One unit more than needed leaves room for a terminating zero, so the real pass fits
    // completely.
    std::vector<UChar> units(static_cast<std::size_t>(needed) + 1);
    const int32_t got = ucnv_toUChars(cnv.get(), units.data(), static_cast<int32_t>(units.size()), bytes.data(),
                                      length, &err);
    if (U_FAILURE(err)) return std::nullopt;

    int32_t utf8_length = 0;
    int32_t substitutions = 0;
    err = U_ZERO_ERROR;
    // Counts the UTF-8 bytes first. Unpaired surrogates in the UTF-16 become U+FFFD instead of
    // failing the conversion.
    u_strToUTF8WithSub(nullptr, 0, &utf8_length, units.data(), got, 0xFFFD, &substitutions, &err);
    if (err != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(err)) return std::nullopt;
    err = U_ZERO_ERROR;
    std::string out(static_cast<std::size_t>(utf8_length), '\0');
    u_strToUTF8WithSub(out.data(), utf8_length, &utf8_length, units.data(), got, 0xFFFD, &substitutions, &err);
    // The string is sized exactly, with no room for a terminator, so the not-terminated warning is
    // expected and accepted.
    if (U_FAILURE(err) && err != U_STRING_NOT_TERMINATED_WARNING) return std::nullopt;
    return out;
}

// The text of a single-byte encoding, each byte mapped to its code point by `map`.
template <typename Map>
std::string decode_single_bytes(std::string_view bytes, Map map) {
    std::string out;
    // One byte gives one code point, but its UTF-8 form can take up to three bytes here, so this
    // is only a lower bound.
    out.reserve(bytes.size());
    for (char c : bytes) model_types::append_utf8(out, map(static_cast<std::uint8_t>(c)));
    return out;
}

std::string decode_as(const Encoding& encoding, std::string_view bytes) {
    switch (encoding.decoder) {
        case Decoder::Utf8:
            break;
        case Decoder::Icu:
            if (auto text = decode_with(encoding.converter, bytes)) return *text;
            break;  // the converter could not be used: read as UTF-8 rather than lose the body
        case Decoder::Iso8859_16:
            // Bytes below 0xA0 map to the same code point. Higher bytes index the table at b -
            // 0xA0, so 0xA0 reads entry 0 and 0xFF reads entry 95.
            return decode_single_bytes(bytes, [](std::uint8_t b) -> char32_t {
                return b < 0xA0 ? char32_t{b} : char32_t{kIso8859_16High[b - 0xA0]};
            });
        case Decoder::Replacement:
            // Any non-empty body becomes a single U+FFFD, whose UTF-8 form these three bytes are;
            // an empty body stays empty.
            return bytes.empty() ? std::string() : std::string("\xEF\xBF\xBD");
        case Decoder::UserDefined:
            // ASCII stays as it is, while 0x80 to 0xFF shift into U+F780 to U+F7FF: 0x80 gives
            // U+F780 and 0xFF gives U+F7FF.
            return decode_single_bytes(
                bytes, [](std::uint8_t b) -> char32_t { return b < 0x80 ? char32_t{b} : char32_t{0xF780u + (b - 0x80u)}; });
    }
    // Reached for UTF-8 and for an ICU converter that could not be used; malformed sequences
    // become U+FFFD.
    return model_types::utf8_lossy(bytes);
}

}  // namespace

std::string decode_body_text(std::string_view body, std::string_view content_type) {
    // These three are looked up once, on the first call; their labels are in the table.
    static const Encoding& utf16be = *encoding_for_label("utf-16be");
    static const Encoding& utf16le = *encoding_for_label("utf-16le");
    static const Encoding& utf8 = *encoding_for_label("utf-8");
    const Encoding* encoding = &utf8;
    // A byte-order mark wins over the content type's charset and is dropped from the text. The
    // UTF-8 mark leaves the encoding as UTF-8.
    if (body.starts_with("\xEF\xBB\xBF")) {
        body.remove_prefix(3);
    } else if (body.starts_with("\xFE\xFF")) {
        body.remove_prefix(2);
        encoding = &utf16be;
    } else if (body.starts_with("\xFF\xFE")) {
        body.remove_prefix(2);
        encoding = &utf16le;
    } else if (auto charset = charset_parameter(content_type)) {
        if (const Encoding* named = encoding_for_label(*charset)) encoding = named;
    }
    return decode_as(*encoding, body);
}

}  // namespace fs_accumulator_client_lib::http
