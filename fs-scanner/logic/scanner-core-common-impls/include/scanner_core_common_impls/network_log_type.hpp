#pragma once
// The kind of a Zeek JSON-lines log.

#include "model_types/reflect.hpp"

namespace scanner_core_common_impls {

// Http (http.log), Dns (dns.log), Tls (ssl.log), X509 (x509.log), in this order.
DM_ENUM_DECLARED(NetworkLogType, Http, Dns, Tls, X509)

}  // namespace scanner_core_common_impls
