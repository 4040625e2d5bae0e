#include "scanner_core_common_impls/extractors/extractor_list.hpp"

#include "scanner_core_common_impls/extractors/crl.hpp"
#include "scanner_core_common_impls/extractors/csr.hpp"
#include "scanner_core_common_impls/extractors/pkcs7.hpp"
#include "scanner_core_common_impls/extractors/trusted_cert.hpp"
#include "scanner_core_common_impls/extractors/x509.hpp"
#include "scanner_core_common_impls/shared_match_and_extract.hpp"

namespace scanner_core_common_impls::extractors {

ExtractorList make_file_extractor_list() {
    ExtractorList list;
    list.push_back(std::make_shared<SharedMatchAndExtract>());  //  0 match phase for every file
    //  1 SshMatchAndExtract
    list.push_back(std::make_shared<X509MatchAndExtract>());  //  2
    //  3 RsaMatchAndExtract
    //  4 EcMatchAndExtract
    //  5 EncryptedMatchAndExtract
    //  6 Ed25519MatchAndExtract
    //  7 JoseMatchAndExtract
    //  8 AesMatchAndExtract
    list.push_back(std::make_shared<CsrMatchAndExtract>());          //  9
    list.push_back(std::make_shared<CrlMatchAndExtract>());          // 10
    list.push_back(std::make_shared<TrustedCertMatchAndExtract>());  // 11
    // 12 Pkcs12MatchAndExtract
    list.push_back(std::make_shared<Pkcs7MatchAndExtract>());  // 13
    // 14 DhParamsMatchAndExtract
    // 15 EcParamsMatchAndExtract
    // 16 PgpMatchAndExtract
    return list;
}

}  // namespace scanner_core_common_impls::extractors
