#include "fs_accumulator_client_lib/charset.hpp"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ustring.h>

#include <climits>
#include <memory>
#include <optional>
#include <vector>

#include "model_types/text.hpp"

namespace fs_accumulator_client_lib::http {

namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = ascii_lower(c);
    return out;
}

std::string_view trim_ascii_space(std::string_view s) {
    auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; };
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

struct Label {
    const char* label;
    const char* converter;  // ICU converter name; nullptr means UTF-8
};

// The encoding labels of the WHATWG Encoding Standard that this decoder knows, with the ICU converter
// that implements each encoding.
constexpr Label kLabels[] = {
    {"unicode-1-1-utf-8", nullptr}, {"unicode11utf8", nullptr}, {"unicode20utf8", nullptr}, {"utf-8", nullptr},
    {"utf8", nullptr}, {"x-unicode20utf8", nullptr},
    {"csunicode", "UTF-16LE"}, {"iso-10646-ucs-2", "UTF-16LE"}, {"ucs-2", "UTF-16LE"}, {"unicode", "UTF-16LE"},
    {"unicodefeff", "UTF-16LE"}, {"utf-16", "UTF-16LE"}, {"utf-16le", "UTF-16LE"},
    {"unicodefffe", "UTF-16BE"}, {"utf-16be", "UTF-16BE"},
    {"ansi_x3.4-1968", "windows-1252"}, {"ascii", "windows-1252"}, {"cp1252", "windows-1252"},
    {"cp819", "windows-1252"}, {"csisolatin1", "windows-1252"}, {"ibm819", "windows-1252"},
    {"iso-8859-1", "windows-1252"}, {"iso-ir-100", "windows-1252"}, {"iso8859-1", "windows-1252"},
    {"iso88591", "windows-1252"}, {"iso_8859-1", "windows-1252"}, {"iso_8859-1:1987", "windows-1252"},
    {"l1", "windows-1252"}, {"latin1", "windows-1252"}, {"us-ascii", "windows-1252"},
    {"windows-1252", "windows-1252"}, {"x-cp1252", "windows-1252"},
    {"cp1250", "windows-1250"}, {"windows-1250", "windows-1250"}, {"x-cp1250", "windows-1250"},
    {"cp1251", "windows-1251"}, {"windows-1251", "windows-1251"}, {"x-cp1251", "windows-1251"},
    {"cp1253", "windows-1253"}, {"windows-1253", "windows-1253"}, {"x-cp1253", "windows-1253"},
    {"cp1254", "windows-1254"}, {"windows-1254", "windows-1254"}, {"x-cp1254", "windows-1254"},
    {"iso-8859-9", "windows-1254"}, {"iso8859-9", "windows-1254"}, {"latin5", "windows-1254"},
    {"cp1255", "windows-1255"}, {"windows-1255", "windows-1255"}, {"x-cp1255", "windows-1255"},
    {"cp1256", "windows-1256"}, {"windows-1256", "windows-1256"}, {"x-cp1256", "windows-1256"},
    {"cp1257", "windows-1257"}, {"windows-1257", "windows-1257"}, {"x-cp1257", "windows-1257"},
    {"cp1258", "windows-1258"}, {"windows-1258", "windows-1258"}, {"x-cp1258", "windows-1258"},
    {"iso-8859-2", "ISO-8859-2"}, {"iso8859-2", "ISO-8859-2"}, {"latin2", "ISO-8859-2"},
    {"iso-8859-3", "ISO-8859-3"}, {"iso8859-3", "ISO-8859-3"}, {"latin3", "ISO-8859-3"},
    {"iso-8859-4", "ISO-8859-4"}, {"iso8859-4", "ISO-8859-4"}, {"latin4", "ISO-8859-4"},
    {"iso-8859-5", "ISO-8859-5"}, {"iso8859-5", "ISO-8859-5"}, {"cyrillic", "ISO-8859-5"},
    {"iso-8859-6", "ISO-8859-6"}, {"iso8859-6", "ISO-8859-6"}, {"arabic", "ISO-8859-6"},
    {"iso-8859-7", "ISO-8859-7"}, {"iso8859-7", "ISO-8859-7"}, {"greek", "ISO-8859-7"},
    {"iso-8859-8", "ISO-8859-8"}, {"iso8859-8", "ISO-8859-8"}, {"hebrew", "ISO-8859-8"},
    {"iso-8859-10", "ISO-8859-10"}, {"iso8859-10", "ISO-8859-10"}, {"latin6", "ISO-8859-10"},
    {"iso-8859-13", "ISO-8859-13"}, {"iso8859-13", "ISO-8859-13"},
    {"iso-8859-14", "ISO-8859-14"}, {"iso8859-14", "ISO-8859-14"},
    {"iso-8859-15", "ISO-8859-15"}, {"iso8859-15", "ISO-8859-15"}, {"latin9", "ISO-8859-15"},
    {"iso-8859-16", "ISO-8859-16"},
    {"koi8-r", "KOI8-R"}, {"koi8", "KOI8-R"}, {"koi8_r", "KOI8-R"}, {"cskoi8r", "KOI8-R"},
    {"koi8-u", "KOI8-U"}, {"koi8-ru", "KOI8-U"},
    {"ibm866", "ibm-866"}, {"866", "ibm-866"}, {"cp866", "ibm-866"},
    {"macintosh", "macintosh"}, {"mac", "macintosh"}, {"x-mac-roman", "macintosh"},
    {"windows-874", "windows-874"}, {"tis-620", "windows-874"}, {"iso-8859-11", "windows-874"},
    {"gbk", "GBK"}, {"gb2312", "GBK"}, {"x-gbk", "GBK"}, {"gb18030", "GB18030"},
    {"big5", "Big5"}, {"big5-hkscs", "Big5"}, {"cn-big5", "Big5"}, {"x-x-big5", "Big5"},
    {"euc-jp", "EUC-JP"}, {"x-euc-jp", "EUC-JP"}, {"iso-2022-jp", "ISO-2022-JP"},
    {"shift_jis", "Shift_JIS"}, {"sjis", "Shift_JIS"}, {"ms_kanji", "Shift_JIS"}, {"windows-31j", "Shift_JIS"},
    {"x-sjis", "Shift_JIS"}, {"csshiftjis", "Shift_JIS"},
    {"euc-kr", "windows-949"}, {"ks_c_5601-1987", "windows-949"}, {"windows-949", "windows-949"},
    {"korean", "windows-949"},
};

// The converter for a label: nullopt when the label is unknown, nullptr inside for UTF-8.
std::optional<const char*> converter_for_label(std::string_view label) {
    const std::string l = lower(trim_ascii_space(label));
    for (const auto& entry : kLabels) {
        if (l == entry.label) return entry.converter;
    }
    return std::nullopt;
}

// The value of the "charset" parameter of a content-type value, unquoted.
std::optional<std::string> charset_parameter(std::string_view content_type) {
    std::size_t pos = content_type.find(';');
    while (pos != std::string_view::npos) {
        std::string_view rest = content_type.substr(pos + 1);
        const std::size_t next = rest.find(';');
        std::string_view param = trim_ascii_space(rest.substr(0, next));
        const std::size_t eq = param.find('=');
        if (eq != std::string_view::npos && lower(trim_ascii_space(param.substr(0, eq))) == "charset") {
            std::string_view value = trim_ascii_space(param.substr(eq + 1));
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
                value = value.substr(1, value.size() - 2);
            }
            return std::string(value);
        }
        pos = next == std::string_view::npos ? next : pos + 1 + next;
    }
    return std::nullopt;
}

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
    if (bytes.size() > static_cast<std::size_t>(INT32_MAX / 2)) return std::nullopt;
    UErrorCode err = U_ZERO_ERROR;
    std::unique_ptr<UConverter, ConverterClose> cnv(ucnv_open(converter, &err));
    if (U_FAILURE(err) || !cnv) return std::nullopt;
    ucnv_setToUCallBack(cnv.get(), to_unicode_with_replacement, nullptr, nullptr, nullptr, &err);
    if (U_FAILURE(err)) return std::nullopt;

    const auto length = static_cast<int32_t>(bytes.size());
    // Preflight, then convert.
    int32_t needed = ucnv_toUChars(cnv.get(), nullptr, 0, bytes.data(), length, &err);
    if (err != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(err)) return std::nullopt;
    err = U_ZERO_ERROR;
    ucnv_reset(cnv.get());
    std::vector<UChar> units(static_cast<std::size_t>(needed) + 1);
    const int32_t got = ucnv_toUChars(cnv.get(), units.data(), static_cast<int32_t>(units.size()), bytes.data(),
                                      length, &err);
    if (U_FAILURE(err)) return std::nullopt;

    int32_t utf8_length = 0;
    int32_t substitutions = 0;
    err = U_ZERO_ERROR;
    u_strToUTF8WithSub(nullptr, 0, &utf8_length, units.data(), got, 0xFFFD, &substitutions, &err);
    if (err != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(err)) return std::nullopt;
    err = U_ZERO_ERROR;
    std::string out(static_cast<std::size_t>(utf8_length), '\0');
    u_strToUTF8WithSub(out.data(), utf8_length, &utf8_length, units.data(), got, 0xFFFD, &substitutions, &err);
    if (U_FAILURE(err) && err != U_STRING_NOT_TERMINATED_WARNING) return std::nullopt;
    return out;
}

}  // namespace

std::string decode_body_text(std::string_view body, std::string_view content_type) {
    const char* converter = nullptr;  // UTF-8
    if (body.starts_with("\xEF\xBB\xBF")) {
        body.remove_prefix(3);
    } else if (body.starts_with("\xFE\xFF")) {
        body.remove_prefix(2);
        converter = "UTF-16BE";
    } else if (body.starts_with("\xFF\xFE")) {
        body.remove_prefix(2);
        converter = "UTF-16LE";
    } else if (auto charset = charset_parameter(content_type)) {
        if (auto known = converter_for_label(*charset)) converter = *known;
    }
    if (converter != nullptr) {
        if (auto text = decode_with(converter, body)) return *text;
    }
    return model_types::utf8_lossy(body);
}

}  // namespace fs_accumulator_client_lib::http
