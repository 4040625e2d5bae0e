#pragma once

#include <string>

#include <model_types/reflect.hpp>

namespace sink_impls::types {

// The TLS material of the accumulator sink: PEM files of the CA that signed the accumulator's server
// certificate and of the client identity (certificate and private key together). Its presence in the
// configuration selects HTTPS. The defaults are placeholders, relative to the working directory.
struct TlsConfig {
    std::string ca_file{"build-with-tessaval-provided-script/pki/ca/ca-cert.pem"};
    std::string identity_file{"build-with-tessaval-provided-script/pki/clients/<client-name>/identity.pem"};

    DM_RECORD(TlsConfig, ca_file, identity_file);
};

}  // namespace sink_impls::types
