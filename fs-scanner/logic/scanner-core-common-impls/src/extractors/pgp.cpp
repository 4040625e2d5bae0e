#include "scanner_core_common_impls/extractors/pgp.hpp"

#include <optional>
#include <string_view>
#include <utility>

#include "fs_scan_models/on_prem_metadata.hpp"
#include "scanner_core_common_impls/pgp/armor_reader.hpp"
#include "scanner_core_common_impls/pgp/grammar.hpp"
#include "scanner_core_common_impls/text/utf8.hpp"

namespace scanner_core_common_impls::extractors {

namespace {

namespace fsm = fs_scan_models;

constexpr std::uint8_t kHeaderTags[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 17, 18, 19, 21};

// The bytes of a piece and, read once when first asked for, the packets of the armour in them.
class Forms {
public:
    explicit Forms(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::span<const std::uint8_t> binary() const { return bytes_; }
    // nullopt when the bytes are not UTF-8 text or hold no armour.
    std::optional<std::span<const std::uint8_t>> armored() {
        if (!armor_) {
            armor_.emplace(std::nullopt);
            if (text::is_valid_utf8(bytes_)) {
                auto a = pgp::read_armor(std::string_view(reinterpret_cast<const char*>(bytes_.data()), bytes_.size()));
                if (a) armor_->emplace(std::move(a->data));
            }
        }
        if (!*armor_) return std::nullopt;
        return std::span<const std::uint8_t>(**armor_);
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::optional<std::optional<std::vector<std::uint8_t>>> armor_;
};

// Reads one kind from the packets, then from the armour.
template <class Read>
auto read_either(Forms& forms, Read read) -> decltype(read(forms.binary())) {
    auto binary = read(forms.binary());
    if (binary) return binary;
    if (auto armored = forms.armored()) return read(*armored);
    return binary;
}

scanner_core_traits::ExtractResult finding(fsm::PgpMetadata metadata) {
    return file_finding(fsm::cm::Pgp{std::move(metadata)});
}

// True when the match phase's head already shows that no piece of the file can give a finding: the file
// cannot be UTF-8 text (so no armour is read from it), no PEM block starts in the head, and its packets
// are none of the four kinds. A Python 3.11 .pyc, a PNG image and most binary files whose first byte is a
// packet header's are refused here without being read whole.
bool head_rules_out(const MatchData& md) {
    const std::span<const std::uint8_t> head = *md.contents;
    if (md.contents_utf8 || (!md.contents_whole && text::may_begin_utf8_text(head))) return false;
    constexpr std::string_view kPemBegin = "-----BEGIN";
    const std::string_view bytes(reinterpret_cast<const char*>(head.data()), head.size());
    if (bytes.find(kPemBegin) != std::string_view::npos) return false;
    return pgp::rules_out_packets(head, md.contents_whole ? pgp::Extent::Whole : pgp::Extent::Head);
}

}  // namespace

std::vector<std::vector<std::uint8_t>> get_possible_pgp_header_first_byte_values() {
    using pgp::OldLengthType;
    std::vector<std::vector<std::uint8_t>> headers;
    headers.reserve(126);
    const std::pair<OldLengthType, std::uint32_t> old_lengths[] = {
        {OldLengthType::OneOctet, 255}, {OldLengthType::TwoOctets, 65535}, {OldLengthType::FourOctets, 65537}};
    for (const auto& [type, length] : old_lengths)
        for (std::uint8_t t : kHeaderTags) headers.push_back(pgp::old_format_header(t, type, length));
    for (std::uint32_t length : {191u, 8383u, 8385u})
        for (std::uint8_t t : kHeaderTags) headers.push_back(pgp::new_format_header(t, length));
    for (std::uint8_t t : kHeaderTags) headers.push_back(pgp::old_format_header(t, OldLengthType::Indeterminate, 0));
    return headers;
}

const PgpHeaderBytes& pgp_header_bytes() {
    static const PgpHeaderBytes table = [] {
        PgpHeaderBytes t;
        t.headers = get_possible_pgp_header_first_byte_values();
        for (const auto& h : t.headers) t.first_bytes[h.front()] = true;
        return t;
    }();
    return table;
}

bool PgpMatchAndExtract::matches(const std::filesystem::path& path, const scanner_core_traits::ContentReader& reader,
                                 scanner_core_traits::FileStorageMap& storage) const {
    auto s = populate_match_data(path, reader, storage);
    return s->read_match_data([](const MatchData& md) {
        if (md.pem()) return true;
        if (!md.contents || md.contents->empty()) return false;
        return pgp_header_bytes().first_bytes[md.contents->front()] && !head_rules_out(md);
    });
}

scanner_core_traits::ExtractResult PgpMatchAndExtract::operation(const FileContents& piece,
                                                                const std::filesystem::path&) {
    auto bytes = piece.text_or_raw_bytes();
    if (!bytes) bytes = piece.der_bytes();
    if (!bytes) return no_finding();
    return extract_from_bytes(*bytes);
}

scanner_core_traits::ExtractResult PgpMatchAndExtract::extract_from_bytes(std::span<const std::uint8_t> bytes) {
    Forms forms(bytes);
    if (read_either(forms, [](pgp::Bytes b) { return pgp::read_transferable_public_key(b); }))
        return finding(fsm::pgp::PublicKey{});
    if (read_either(forms, [](pgp::Bytes b) { return pgp::read_transferable_secret_key(b); }))
        return finding(fsm::pgp::PrivateKey{});
    if (auto kind = read_either(forms, [](pgp::Bytes b) { return pgp::read_message(b); }))
        return finding(fsm::pgp::Message{*kind});
    if (read_either(forms, [](pgp::Bytes b) { return pgp::read_standalone_signature(b); }))
        return finding(fsm::pgp::Signature{});
    return no_finding();
}

}  // namespace scanner_core_common_impls::extractors
