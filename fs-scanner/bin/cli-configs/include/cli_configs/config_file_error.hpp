#pragma once

#include <string>

#include <model_types/any_error.hpp>
#include <model_types/dump.hpp>
#include <model_types/reflect.hpp>

namespace cli_configs {

namespace config_file_error {

// Loading failed; the cause is the I/O error or the ConfigFileError below it.
struct LoadingConfig {
    std::string message;
    model_types::AnyError cause;

    DM_RECORD(LoadingConfig, message, cause);
};

// Creating, writing or moving the file aside failed.
struct SavingConfig {
    std::string message;
    model_types::AnyError cause;

    DM_RECORD(SavingConfig, message, cause);
};

// The file name gives no supported format.
struct UnsupportedConfigFileFormat {
    std::string message;

    DM_RECORD(UnsupportedConfigFileFormat, message);
};

// Reading or producing the RON text failed.
struct Ron {
    std::string message;
    model_types::AnyError cause;

    DM_RECORD(Ron, message, cause);
};

// Reading or producing the YAML text failed.
struct Yaml {
    std::string message;
    model_types::AnyError cause;

    DM_RECORD(Yaml, message, cause);
};

// Declared for I/O failures; no operation produces it.
struct Io {
    std::string message;
    model_types::AnyError cause;

    DM_RECORD(Io, message, cause);
};

}  // namespace config_file_error

// The error of the configuration file's operations and of the dump and rewrite of the effective
// configuration. Its display text is its one-line structure-dump form.
struct ConfigFileError {
    DM_VARIANT(ConfigFileError, config_file_error::LoadingConfig, config_file_error::SavingConfig,
               config_file_error::UnsupportedConfigFileFormat, config_file_error::Ron, config_file_error::Yaml,
               config_file_error::Io);

    std::string to_string() const { return model_types::dump(*this); }
};

}  // namespace cli_configs
