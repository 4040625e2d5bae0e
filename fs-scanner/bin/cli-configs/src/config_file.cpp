#include <cli_configs/config_file.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cli_configs/file_format/config_map.hpp>
#include <cli_configs/file_format/ron.hpp>
#include <cli_configs/file_format/yaml.hpp>
#include <cli_configs/quoted_path.hpp>
#include <cli_configs/scanner_cli.hpp>
#include <model_types/io_error.hpp>
#include <model_types/text.hpp>

namespace cli_configs {
namespace {

using namespace config_file_error;
using model_types::AnyError;
using model_types::IoError;

constexpr std::string_view kSetupFailed = "Couldn't set up the automatic config reader/writer for ";
constexpr std::string_view kRonBanner = "///////////////////////////// DOCS //////////////////////////////\n";
constexpr std::string_view kDeadLetterMarker = "\n# dl:";
constexpr std::string_view kYamlBanner = "############################# DOCS ##############################\n";

ConfigFileError unsupported(std::string message) { return UnsupportedConfigFileFormat{std::move(message)}; }

// Reads the whole file; errno-style failures come back as the I/O error.
std::expected<std::string, IoError> read_whole_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::unexpected(IoError::last_os_error());
    }
    std::string content;
    char buffer[16384];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            const IoError error = IoError::last_os_error();
            ::close(fd);
            return std::unexpected(error);
        }
        if (n == 0) break;
        content.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return content;
}

std::expected<void, IoError> write_whole_file(const std::filesystem::path& path, std::string_view text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        return std::unexpected(IoError::last_os_error());
    }
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            const IoError error = IoError::last_os_error();
            ::close(fd);
            return std::unexpected(error);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) {
        return std::unexpected(IoError::last_os_error());
    }
    return {};
}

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
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) {
        return std::nullopt;
    }
    return std::string{name.substr(dot)};
}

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

std::filesystem::path default_config_file_path(std::string_view invocation_name) {
    const std::string ron = std::string{invocation_name} + ".config.ron";
    if (exists(ron)) return ron;
    const std::string yaml = std::string{invocation_name} + ".config.yaml";
    if (exists(yaml)) return yaml;
    return ron;
}

std::filesystem::path resolve_config_file_path(const ProcessArgs& args) {
    const ScannerCli cli = ScannerCli::parse(args);
    if (cli.config_file) {
        return std::filesystem::path{*cli.config_file};
    }
    if (args.args.empty()) {
        static constexpr std::string_view kMessage =
            "Program name couldn't be retrieve from args. Please specify which configuration file to use via "
            "command line.\n";
        std::fflush(stdout);
        std::fwrite(kMessage.data(), 1, kMessage.size(), stderr);
        std::fflush(stderr);
        std::exit(1);
    }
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
        const auto message = [text] { return "RON deserialization error for config text '" + std::string{text} + "'"; };
        auto map = file_format::read_ron_map(config_text);
        if (!map) {
            return std::unexpected(Ron{message(), AnyError::from(map.error())});
        }
        auto cfg = file_format::config_from_map(*map, FileSyntax::Ron);
        if (!cfg) {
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
        for (const char c : block_text) {
            text.push_back(c);
            if (c == '\n') text += "# ";
        }
    }
    return text;
}

std::expected<config::ScannerConfig, ConfigFileError> load_or_create_config(const std::filesystem::path& path,
                                                                           std::string_view documentation_text) {
    const std::string q = quoted_path(path);
    if (!config_file_extension(path)) {
        auto format = config_text_format(path);
        return std::unexpected(LoadingConfig{std::string{kSetupFailed} + q, AnyError::from(format.error())});
    }
    auto content = read_whole_file(path);
    if (!content) {
        if (content.error().raw_os_error() == ENOENT) {
            config::ScannerConfig defaults;
            auto saved = save_config(path, defaults, documentation_text);
            if (!saved) {
                return std::unexpected(saved.error());
            }
            return defaults;
        }
        return std::unexpected(LoadingConfig{"Error loading config from " + q, AnyError::from(content.error())});
    }
    if (!model_types::is_valid_utf8(*content)) {
        return std::unexpected(
            LoadingConfig{"Error loading config from " + q,
                          AnyError::from(IoError::with_message(model_types::IoErrorKind::InvalidData,
                                                               "stream did not contain valid UTF-8"))});
    }
    auto format = config_text_format(path);
    if (!format) {
        return std::unexpected(LoadingConfig{std::string{kSetupFailed} + q, AnyError::from(format.error())});
    }
    auto cfg = parse_config_text(*content, *format);
    if (!cfg) {
        return std::unexpected(
            LoadingConfig{"Error deserializing config after loading from " + q, AnyError::from(cfg.error())});
    }
    return std::move(*cfg);
}

std::expected<void, ConfigFileError> save_config(const std::filesystem::path& path,
                                                 const config::ScannerConfig& config, std::string_view block_text) {
    const std::string q = quoted_path(path);
    auto format = config_text_format(path);
    if (!format) {
        return std::unexpected(SavingConfig{std::string{kSetupFailed} + q, AnyError::from(format.error())});
    }
    const std::string text = config_file_text(config, *format, block_text);
    auto written = write_whole_file(path, text);
    if (!written) {
        return std::unexpected(SavingConfig{"Error saving config into " + q, AnyError::from(written.error())});
    }
    return {};
}

}  // namespace cli_configs
