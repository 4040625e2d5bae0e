#pragma once
// Small scanned objects and host descriptions for the accumulator and sink tests.

#include <string>

#include "fs_scan_models/models.hpp"
#include "model_types/ip_addr.hpp"

namespace fs_accumulator_test {

inline fs_scan_models::HostInfo sample_host() {
    return fs_scan_models::HostInfo{"m1", "h\"x\\", {"10.0.0.5", "fe80::1"}, "Debian 12"};
}

// A file finding: an AES-128 key in a file of 16 bytes without known permissions.
inline fs_scan_models::OnPremAgentScannedObject key_file_object(const std::string& path) {
    using namespace fs_scan_models;
    FileInfo info{path, 16, std::nullopt, 1700000000123};
    CryptographicMetadata finding =
        cm::SymmetricKey{SymmetricKeyMetadata{alg::Aes{128, AesMode::Cbc}, enc::Unencrypted{}, std::nullopt}};
    return scanned::Filesystem{FilesystemScannedObject{info, finding}};
}

// A network finding: one Zeek http record whose time stamp is `ts_ms`.
inline fs_scan_models::OnPremAgentScannedObject http_log_object(const std::string& path, std::uint64_t ts_ms) {
    using namespace fs_scan_models;
    FileInfo info{path, 200, std::nullopt, 0};
    HttpMetadata http{LogMetadata{model_types::MilliTime{ts_ms}, std::string("cabc")},
                      *model_types::IpAddr::parse("10.0.0.1"),
                      *model_types::IpAddr::parse("10.0.0.2"),
                      51000,
                      80,
                      std::string("get"),
                      std::nullopt};
    CryptographicNetworkMetadata meta = netmeta::Zeek{{ZeekMetadata{zeek::ZeekHttp{http}}}};
    return scanned::Network{NetworkLogScannedObject{info, meta}};
}

// A network finding whose JSON form cannot be written (its time stamp has no date-time text).
inline fs_scan_models::OnPremAgentScannedObject unwritable_object(const std::string& path) {
    return http_log_object(path, model_types::MilliTime::max_convertible + 1);
}

}  // namespace fs_accumulator_test
