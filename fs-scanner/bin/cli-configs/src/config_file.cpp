/*
 * Connects the configuration file to the configuration model. It finds the file's path from the
 * command line or the program name, chooses RON or YAML by the extension, reads the text through
 * the generic map readers into a ScannerConfig, and writes a configuration back with an optional
 * documentation block. Loading reads the file without a lock. Only when the file is missing does
 * it take the write lock and move to the locked variant, which creates the file with the defaults.
 * Parsing and dead_letter_lines both split the text at the first dead-letter marker, so the
 * dead-letter tail never reaches the map readers.
 */
#include <cli_configs/config_file.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <sys/stat.h>

#include <cli_configs/file_format/config_map.hpp>
#include <cli_configs/file_format/ron.hpp>
#include <cli_configs/file_format/yaml.hpp>
#include <cli_configs/quoted_path.hpp>
#include <cli_configs/scanner_cli.hpp>
#include <model_types/atomic_file.hpp>
#include <model_types/console.hpp>
#include <model_types/io_error.hpp>
#include <model_types/text.hpp>

namespace cli_configs {
namespace {

using namespace config_file_error;
using model_types::AnyError;
using model_types::IoError;

// Prefix of every error caused by a file name without a supported format, whether that happens
// while loading, creating or saving.
constexpr std::string_view kSetupFailed = "Couldn't set up the automatic config reader/writer for ";
constexpr std::string_view kRonBanner = "///////////////////////////// DOCS //////////////////////////////\n";
// The leading line break means a "# dl:" at the very start of the text is not a marker; only one
// that starts a later line counts.
constexpr std::string_view kDeadLetterMarker = "\n# dl:";
constexpr std::string_view kYamlBanner = "############################# DOCS ##############################\n";

ConfigFileError unsupported(std::string message) { return UnsupportedConfigFileFormat{std::move(message)}; }

// Uses stat(), so a directory counts as existing and a symbolic link whose target is missing
// counts as absent.
bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

std::optional<std::string> config_file_extension(const std::filesystem::path& path) {
    const std::string& native = path.native();
    // The last component: what follows the last "/", after any trailing "/" is taken off; none for
    // a path ending in ".." or ".", or for an empty one.
    std::string_view p = native;
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    const auto slash = p.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? p : p.substr(slash + 1);
    if (name.empty() || name == "." || name == ".." || !model_types::is_valid_utf8(name)) {
        return std::nullopt;
    }
    // rfind takes the last dot: "app.config.yaml" gives ".yaml", and a name such as ".ron" gives
    // ".ron" itself.
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) {
        return std::nullopt;
    }
    return std::string{name.substr(dot)};
}

// The comparisons are case-sensitive, so ".RON" or ".YAML" get the unsupported-extension error.
std::expected<ConfigTextFormat, ConfigFileError> config_text_format(const std::filesystem::path& path) {
    const auto ext = config_file_extension(path);
    if (!ext) {
        return std::unexpected(unsupported("Config file without an extension is not supported"));
    }
    if (*ext == ".ron") return ConfigTextFormat::Ron;
    if (*ext == ".yaml" || *ext == ".yml") return ConfigTextFormat::Yaml;
    return std::unexpected(unsupported("`cli-config`: Unsupported config file extension: '" + *ext +
                                       "'. Supported extensions are '.ron', '.yaml' and '.yml'"));
}

// For example, "/usr/bin/scan" yields "/usr/bin/scan.config.ron" unless only
// "/usr/bin/scan.config.yaml" exists. A ".yml" file is never picked here.
std::filesystem::path default_config_file_path(std::string_view invocation_name) {
    const std::string ron = std::string{invocation_name} + ".config.ron";
    if (exists(ron)) return ron;
    const std::string yaml = std::string{invocation_name} + ".config.yaml";
    if (exists(yaml)) return yaml;
    return ron;
}

// An explicit --config-file value is returned without any check that it exists or has a supported
// extension; those errors come later, at load time.
std::filesystem::path resolve_config_file_path(const ProcessArgs& args) {
    const ScannerCli cli = ScannerCli::parse(args);
    if (cli.config_file) {
        return std::filesystem::path{*cli.config_file};
    }
    if (args.args.empty()) {
        static constexpr std::string_view kMessage =
            "Program name couldn't be retrieve from args. Please specify which configuration file to use via "
            "command line.\n";
        // Standard output is flushed first, so anything already buffered there comes out before
        // the message and the exit.
        std::fflush(stdout);
        model_types::console::write_line(kMessage);
        std::exit(1);
    }
    // The first argument is used as given, so a relative invocation name resolves against the
    // current directory.
    return default_config_file_path(args.args.front());
}

std::expected<config::ScannerConfig, ConfigFileError> parse_config_text(std::string_view text,
                                                                       ConfigTextFormat format) {
    using file_format::FileSyntax;
    // The watchdog appends dead letters ("\n# dl:" and a path) at the end of the file, and the dead-letter list
    // is everything after the first marker; so the configuration is what precedes it. A path holding line
    // breaks can then neither break the file nor add keys to it.
    const std::string_view config_text = text.substr(0, text.find(kDeadLetterMarker));
    if (format == ConfigTextFormat::Ron) {
        // The message is built only on failure and quotes the whole text, dead-letter lines
        // included, not just the part that was parsed.
        const auto message = [text] { return "RON deserialization error for config text '" + std::string{text} + "'"; };
        auto map = file_format::read_ron_map(config_text);
        if (!map) {
            return std::unexpected(Ron{message(), AnyError::from(map.error())});
        }
        auto cfg = file_format::config_from_map(*map, FileSyntax::Ron);
        if (!cfg) {
            // A mapping error is rewrapped as a RonError, so the cause has the same type whether
            // the grammar or the key mapping failed.
            return std::unexpected(
                Ron{message(), AnyError::from(file_format::RonError{cfg.error().message, cfg.error().position})});
        }
        return std::move(*cfg);
    }
    const auto message = [text] { return "YAML deserialization error for config text '" + std::string{text} + "'"; };
    auto map = file_format::read_yaml_map(config_text);
    if (!map) {
        return std::unexpected(Yaml{message(), AnyError::from(map.error())});
    }
    auto cfg = file_format::config_from_map(*map, FileSyntax::Yaml);
    if (!cfg) {
        return std::unexpected(
            Yaml{message(), AnyError::from(file_format::YamlError{cfg.error().message, cfg.error().position})});
    }
    return std::move(*cfg);
}

std::string config_file_text(const config::ScannerConfig& config, ConfigTextFormat format,
                             std::string_view block_text) {
    if (format == ConfigTextFormat::Ron) {
        std::string text = file_format::config_to_ron(config);
        if (!block_text.empty()) {
            text += "\n\n/*\n";
            text += kRonBanner;
            text += file_format::neutralize_ron_comment_text(block_text);
            text += "\n*/\n";
        }
        return text;
    }
    std::string text = file_format::config_to_yaml(config);
    if (!block_text.empty()) {
        text += "\n";
        text += kYamlBanner;
        text += "# ";
        // Each line of the block is prefixed with "# " so YAML treats it as a comment. A block
        // ending in a line break therefore leaves a final line of just "# ".
        for (const char c : block_text) {
            text.push_back(c);
            if (c == '\n') text += "# ";
        }
    }
    return text;
}

namespace {

// The configuration held by a file's text (`path` for the messages).
std::expected<config::ScannerConfig, ConfigFileError> config_of_file_text(const std::filesystem::path& path,
                                                                         std::string_view text) {
    const std::string q = quoted_path(path);
    // The UTF-8 check comes before the format check, so invalid bytes are reported as an
    // InvalidData load error even for a name with an unsupported extension.
    if (!model_types::is_valid_utf8(text)) {
        return std::unexpected(
            LoadingConfig{"Error loading config from " + q,
                          AnyError::from(IoError::with_message(model_types::IoErrorKind::InvalidData,
                                                               "stream did not contain valid UTF-8"))});
    }
    auto format = config_text_format(path);
    if (!format) {
        return std::unexpected(LoadingConfig{std::string{kSetupFailed} + q, AnyError::from(format.error())});
    }
    auto cfg = parse_config_text(text, *format);
    if (!cfg) {
        return std::unexpected(
            LoadingConfig{"Error deserializing config after loading from " + q, AnyError::from(cfg.error())});
    }
    return std::move(*cfg);
}

ConfigFileError saving_error(const std::filesystem::path& path, const IoError& error) {
    return SavingConfig{"Error saving config into " + quoted_path(path), AnyError::from(error)};
}

}  // namespace

std::expected<config::ScannerConfig, ConfigFileError> load_or_create_config(const std::filesystem::path& path,
                                                                           std::string_view documentation_text) {
    const std::string q = quoted_path(path);
    // Only a name without any extension fails here, before the file is read. An unsupported
    // extension still reads the file and fails later, in config_of_file_text or at the creation
    // check.
    if (!config_file_extension(path)) {
        auto format = config_text_format(path);
        return std::unexpected(LoadingConfig{std::string{kSetupFailed} + q, AnyError::from(format.error())});
    }
    auto file = model_types::read_file_text(path);
    if (!file) {
        return std::unexpected(LoadingConfig{"Error loading config from " + q, AnyError::from(file.error())});
    }
    // The inner optional is empty when the file does not exist; an existing file is parsed and
    // never replaced.
    if (*file) {
        return config_of_file_text(path, (*file)->text);
    }
    // No file: it is created under the write lock, unless another writer has made one by then. A name
    // without a format fails before anything is touched.
    if (auto format = config_text_format(path); !format) {
        return std::unexpected(SavingConfig{std::string{kSetupFailed} + q, AnyError::from(format.error())});
    }
    auto locked = model_types::lock_for_writing(path);
    if (!locked) {
        return std::unexpected(saving_error(path, locked.error()));
    }
    // locked stays alive until this function returns, so whatever it holds lasts through the
    // locked read and creation.
    auto loaded = load_or_create_config_locked(path, locked->target, documentation_text);
    if (!loaded) {
        return std::unexpected(loaded.error());
    }
    return std::move(loaded->config);
}

std::expected<LockedConfigFile, ConfigFileError> load_or_create_config_locked(const std::filesystem::path& path,
                                                                             const std::filesystem::path& target,
                                                                             std::string_view documentation_text) {
    const std::string q = quoted_path(path);
    // Tries at most three times: attempts 0 and 1 loop back to read again when creation finds a
    // file already there. If attempt 2 finds the same, the result is an EEXIST saving error.
    for (int attempt = 0;; ++attempt) {
        auto file = model_types::read_file_text(path);
        if (!file) {
            return std::unexpected(LoadingConfig{"Error loading config from " + q, AnyError::from(file.error())});
        }
        if (*file) {
            auto cfg = config_of_file_text(path, (*file)->text);
            if (!cfg) return std::unexpected(cfg.error());
            // The file text is returned along with the configuration, so a writer holding the lock
            // can keep using what it found, such as the dead-letter lines.
            return LockedConfigFile{std::move(*cfg), std::move(**file)};
        }
        // A fresh default is built on each attempt, and each one gets a new random agent_group_id.
        config::ScannerConfig defaults;
        auto text = config_file_text_for_saving(path, defaults, documentation_text);
        if (!text) return std::unexpected(text.error());
        auto created = model_types::create_file(target, *text);
        if (!created) return std::unexpected(saving_error(path, created.error()));
        if (*created) {
            return LockedConfigFile{std::move(defaults), model_types::FileText{std::move(*text), **created}};
        }
        // A file appeared under the name meanwhile (a writer that doesn't take the lock): that one is read.
        if (attempt == 2) return std::unexpected(saving_error(path, IoError::from_errno(EEXIST)));
    }
}

std::expected<std::string, ConfigFileError> config_file_text_for_saving(const std::filesystem::path& path,
                                                                        const config::ScannerConfig& config,
                                                                        std::string_view block_text) {
    auto format = config_text_format(path);
    if (!format) {
        return std::unexpected(
            SavingConfig{std::string{kSetupFailed} + quoted_path(path), AnyError::from(format.error())});
    }
    return config_file_text(config, *format, block_text);
}

std::expected<void, ConfigFileError> save_config(const std::filesystem::path& path,
                                                 const config::ScannerConfig& config, std::string_view block_text) {
    // The text is built before the lock is taken, so an unsupported format fails without locking
    // or touching the disk.
    auto text = config_file_text_for_saving(path, config, block_text);
    if (!text) return std::unexpected(text.error());
    auto locked = model_types::lock_for_writing(path);
    if (!locked) return std::unexpected(saving_error(path, locked.error()));
    // The callback ignores the current contents and returns the new text whole, so the old file,
    // dead letters included, is replaced entirely.
    auto written = model_types::update_file(locked->target, [&](std::string_view) { return *text; });
    if (!written) return std::unexpected(saving_error(path, written.error()));
    return {};
}

std::string_view dead_letter_lines(std::string_view text) {
    const auto marker = text.find(kDeadLetterMarker);
    // The result starts with the marker's line break and is a view into the caller's text, valid
    // only as long as that text is.
    return marker == std::string_view::npos ? std::string_view{} : text.substr(marker);
}

}  // namespace cli_configs
