// The one place where the writers of the model's main types are instantiated.
#include "fs_scan_models/models.hpp"

// Emits explicit instantiation definitions of both writer templates for one type, so their code
// for that type is generated in this file.
#define FS_SCAN_MODELS_INSTANTIATE_WRITERS_(T)                     \
    template void ::model_types::DumpWriter::value<T>(const T&); \
    template void ::model_types::JsonWriter::value<T>(const T&)

// Each listed type gets both its dump writer and its JSON writer instantiated here.
FS_SCAN_MODELS_INSTANTIATE_WRITERS_(::fs_scan_models::CryptographicAlgorithm);
FS_SCAN_MODELS_INSTANTIATE_WRITERS_(::fs_scan_models::CryptographicMetadata);
FS_SCAN_MODELS_INSTANTIATE_WRITERS_(::fs_scan_models::CryptographicNetworkMetadata);
FS_SCAN_MODELS_INSTANTIATE_WRITERS_(::fs_scan_models::ZeekMetadata);
FS_SCAN_MODELS_INSTANTIATE_WRITERS_(::fs_scan_models::OnPremAgentScannedObject);
FS_SCAN_MODELS_INSTANTIATE_WRITERS_(::fs_scan_models::FileInfo);
FS_SCAN_MODELS_INSTANTIATE_WRITERS_(::fs_scan_models::Permissions);
FS_SCAN_MODELS_INSTANTIATE_WRITERS_(::fs_scan_models::HostInfo);
