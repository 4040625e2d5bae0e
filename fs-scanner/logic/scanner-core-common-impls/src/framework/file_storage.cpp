#include "scanner_core_common_impls/file_storage.hpp"

#include <any>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "model_types/console.hpp"

namespace scanner_core_common_impls {

std::shared_ptr<FileDataStorage> get_storage(FileStorageMap& storage) {
    std::any& value = storage.remembered(kFileDataKey);
    if (!value.has_value()) value = std::make_shared<FileDataStorage>();
    if (auto* s = std::any_cast<std::shared_ptr<FileDataStorage>>(&value)) return *s;
    // Only get_storage writes this key, so another type here is a programming error.
    model_types::console::write_line("file_data storage holds a value of another type\n");
    std::abort();
}

}  // namespace scanner_core_common_impls
