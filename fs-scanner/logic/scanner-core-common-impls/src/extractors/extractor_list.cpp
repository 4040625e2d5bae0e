/*
 * Builds the file scanner's list of extractors from one table that pairs each ExtractorSlot with a
 * factory. make_file_extractor_list creates a fresh instance of every extractor in table order,
 * and file_extractor_slots reports the slots in that same order. So position i of a list made here
 * belongs to slot i of the span. A compile-time check keeps the table sorted by slot, without
 * duplicates, and starting with the shared extractor.
 */
#include "scanner_core_common_impls/extractors/extractor_list.hpp"

#include <array>

#include "scanner_core_common_impls/extractors/aes.hpp"
#include "scanner_core_common_impls/extractors/crl.hpp"
#include "scanner_core_common_impls/extractors/csr.hpp"
#include "scanner_core_common_impls/extractors/dh_params.hpp"
#include "scanner_core_common_impls/extractors/ec.hpp"
#include "scanner_core_common_impls/extractors/ec_params.hpp"
#include "scanner_core_common_impls/extractors/ed25519.hpp"
#include "scanner_core_common_impls/extractors/encrypted.hpp"
#include "scanner_core_common_impls/extractors/jose.hpp"
#include "scanner_core_common_impls/extractors/pgp.hpp"
#include "scanner_core_common_impls/extractors/pkcs12.hpp"
#include "scanner_core_common_impls/extractors/pkcs7.hpp"
#include "scanner_core_common_impls/extractors/rsa.hpp"
#include "scanner_core_common_impls/extractors/ssh.hpp"
#include "scanner_core_common_impls/extractors/trusted_cert.hpp"
#include "scanner_core_common_impls/extractors/x509.hpp"
#include "scanner_core_common_impls/shared_match_and_extract.hpp"

namespace scanner_core_common_impls::extractors {

namespace {

using Make = std::shared_ptr<const scanner_core_traits::MatchAndExtract> (*)();

// Each instantiation fits the plain function-pointer type Make, which lets the table be constexpr.
template <class T>
std::shared_ptr<const scanner_core_traits::MatchAndExtract> make() {
    return std::make_shared<T>();
}

struct Entry {
    ExtractorSlot slot;
    Make make;
};

// One line per extractor, in slot order.
constexpr Entry kEntries[] = {
    {ExtractorSlot::Shared, make<SharedMatchAndExtract>},
    {ExtractorSlot::Ssh, make<SshMatchAndExtract>},
    {ExtractorSlot::X509, make<X509MatchAndExtract>},
    {ExtractorSlot::Rsa, make<RsaMatchAndExtract>},
    {ExtractorSlot::Ec, make<EcMatchAndExtract>},
    {ExtractorSlot::Encrypted, make<EncryptedMatchAndExtract>},
    {ExtractorSlot::Ed25519, make<Ed25519MatchAndExtract>},
    {ExtractorSlot::Jose, make<JoseMatchAndExtract>},
    {ExtractorSlot::Aes, make<AesMatchAndExtract>},
    {ExtractorSlot::Csr, make<CsrMatchAndExtract>},
    {ExtractorSlot::Crl, make<CrlMatchAndExtract>},
    {ExtractorSlot::TrustedCert, make<TrustedCertMatchAndExtract>},
    {ExtractorSlot::Pkcs12, make<Pkcs12MatchAndExtract>},
    {ExtractorSlot::Pkcs7, make<Pkcs7MatchAndExtract>},
    {ExtractorSlot::DhParams, make<DhParamsMatchAndExtract>},
    {ExtractorSlot::EcParams, make<EcParamsMatchAndExtract>},
    {ExtractorSlot::Pgp, make<PgpMatchAndExtract>},
};

// The slots are copied out of kEntries at compile time, so the span returned below needs nothing
// built at run time.
constexpr auto kSlots = [] {
    std::array<ExtractorSlot, std::size(kEntries)> slots{};
    for (std::size_t i = 0; i < slots.size(); ++i) slots[i] = kEntries[i].slot;
    return slots;
}();

// Strictly increasing slots rule out both a duplicate slot and an entry out of place.
static_assert([] {
    for (std::size_t i = 1; i < kSlots.size(); ++i)
        if (kSlots[i - 1] >= kSlots[i]) return false;
    return kSlots[0] == ExtractorSlot::Shared;
}(), "the extractor list starts with the shared extractor and keeps slot order");

}  // namespace

// Every call allocates new extractor objects, so lists from separate calls share no instances; the
// reserve sizes the list for the whole table up front.
ExtractorList make_file_extractor_list() {
    ExtractorList list;
    list.reserve(std::size(kEntries));
    for (const Entry& e : kEntries) list.push_back(e.make());
    return list;
}

// The span views the static kSlots array, so it stays valid for the whole run of the program.
std::span<const ExtractorSlot> file_extractor_slots() { return kSlots; }

}  // namespace scanner_core_common_impls::extractors
