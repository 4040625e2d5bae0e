#pragma once
// One scan result (OnPremAgentScannedObject) and the description of its file.
//   OnPremAgentScannedObject o = scanned::Filesystem{FilesystemScannedObject{file_info, finding}};
//   OnPremAgentScannedObject n = scanned::Network{NetworkLogScannedObject{file_info, netmeta::Zeek{{record}}}};
// JSON keys "Filesystem" / "Network" and the flags "Read" / "Write" / "Execute" keep their
// declared names.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fs_scan_models/crypto_metadata.hpp"
#include "fs_scan_models/network_metadata.hpp"
#include "fs_scan_models/extern_writers.hpp"
#include "model_types/reflect.hpp"

namespace fs_scan_models {

DM_ENUM_DECLARED(PermissionFlag, Read, Write, Execute)

struct OwnerAndFlags {
    std::string id;  // the numeric user or group id in decimal
    std::string name;
    std::vector<PermissionFlag> flags;
    DM_RECORD(OwnerAndFlags, id, name, flags);
};

struct Permissions {
    OwnerAndFlags user;
    std::optional<OwnerAndFlags> group;
    std::vector<PermissionFlag> everyone;
    DM_RECORD(Permissions, user, group, everyone);
};

struct FileInfo {
    std::string file_path;  // the path as text (lossy UTF-8)
    std::optional<std::uint64_t> file_size;
    std::optional<Permissions> file_permissions;
    std::uint64_t modification_unix_millis = 0;
    DM_RECORD(FileInfo, file_path, file_size, file_permissions, modification_unix_millis);
};

struct FilesystemScannedObject {
    FileInfo file_info;
    CryptographicMetadata metadata;
    DM_RECORD(FilesystemScannedObject, file_info, metadata);
};

struct NetworkLogScannedObject {
    FileInfo file_info;
    CryptographicNetworkMetadata metadata;
    DM_RECORD(NetworkLogScannedObject, file_info, metadata);
};

namespace scanned {
DM_TUPLE(Filesystem, FilesystemScannedObject);
DM_TUPLE(Network, NetworkLogScannedObject);
}  // namespace scanned

struct OnPremAgentScannedObject {
    DM_VARIANT(OnPremAgentScannedObject, scanned::Filesystem, scanned::Network);
    DM_JSON_DECLARED_TAGS;
    const FileInfo& file_info() const {
        return std::visit([](const auto& alt) -> const FileInfo& { return alt.value.file_info; }, v);
    }
    FileInfo& file_info() {
        return std::visit([](auto& alt) -> FileInfo& { return alt.value.file_info; }, v);
    }
};

}  // namespace fs_scan_models

FS_SCAN_MODELS_EXTERN_WRITERS(::fs_scan_models::OnPremAgentScannedObject);
FS_SCAN_MODELS_EXTERN_WRITERS(::fs_scan_models::FileInfo);
FS_SCAN_MODELS_EXTERN_WRITERS(::fs_scan_models::Permissions);
