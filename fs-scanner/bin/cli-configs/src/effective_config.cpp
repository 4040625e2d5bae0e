/*
 * Writes the effective configuration as a dump, either to a file descriptor or to the console, and
 * rewrites a config file in place with that configuration while keeping a backup. The rewrite
 * first takes the file's write lock and reloads the previous config under it. It then builds a
 * header from the local time, the parsed command line and the previous config, and appends the old
 * file's dead-letter lines to the new text. The old text goes to the backup path first, and only
 * after that is the locked target replaced, so a failed backup returns before the config file
 * itself is written.
 */
#include <cli_configs/effective_config.hpp>

#include <ctime>

#include <cli_configs/config_file.hpp>
#include <cli_configs/quoted_path.hpp>
#include <model_types/atomic_file.hpp>
#include <model_types/console.hpp>
#include <model_types/dump.hpp>
#include <model_types/fd_write.hpp>
#include <model_types/io_error.hpp>

namespace cli_configs {
namespace {

using namespace config_file_error;
using model_types::AnyError;
using model_types::IoError;

// The failure of the step that moves the old file aside, the backup.
ConfigFileError backup_error(const std::filesystem::path& path, const std::filesystem::path& backup,
                             const IoError& cause) {
    // Wraps the IO cause in a SavingConfig error whose message quotes both the config path and the
    // backup path.
    return SavingConfig{"Error rewriting the config file " + quoted_path(path) +
                            " with a new effective configuration: the file couldn't be renamed to " +
                            quoted_path(backup),
                        AnyError::from(cause)};
}

std::string effective_config_text(const config::ScannerConfig& config) {
    return "EFFECTIVE PROGRAM CONFIGURATION: " + model_types::dump_pretty(config) + "\n\n";
}

// The failure of a dump, from errno.
ConfigFileError dump_error() {
    // Reported as LoadingConfig, and the cause is taken from errno at this call, so it has to run
    // right after the failed write, before anything else can change errno.
    return LoadingConfig{"Error dumping the Effective Program Configuration to stderr",
                         AnyError::from(IoError::last_os_error())};
}

// Left-pads with a zero to at least two characters: 7 gives "07" and 12 stays "12", while 123 is
// kept whole as "123".
std::string two_digits(long v) {
    std::string s = std::to_string(v);
    return s.size() < 2 ? "0" + s : s;
}

}  // namespace

std::expected<void, ConfigFileError> dump_effective_config_to(int fd, const config::ScannerConfig& config) {
    if (model_types::write_all(fd, effective_config_text(config))) return {};
    return std::unexpected(dump_error());
}

std::expected<void, ConfigFileError> dump_effective_config(const config::ScannerConfig& config) {
    if (model_types::console::write_line(effective_config_text(config))) return {};
    return std::unexpected(dump_error());
}

// Appends "~" to the native path string, so /etc/scan.ron becomes /etc/scan.ron~ in the same
// directory.
std::filesystem::path backup_config_path(const std::filesystem::path& path) { return path.native() + "~"; }

// Builds "weekday month day hh:mm:ss zone year", with the day space-padded to two characters; for
// example tm_gmtoff -19800 gives magnitude 19800, hours 5, minutes 30, zone "-05:30", and seconds
// are added only when the offset is not a whole minute.
std::string rewrite_time_text(std::time_t when) {
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm tm{};
    // Uses UTC fields when the local-time conversion fails.
    if (::localtime_r(&when, &tm) == nullptr) {
        ::gmtime_r(&when, &tm);
    }
    std::string day = std::to_string(tm.tm_mday);
    if (day.size() < 2) day = " " + day;
    const long offset = tm.tm_gmtoff;
    const long magnitude = offset < 0 ? -offset : offset;
    std::string zone = std::string{offset < 0 ? "-" : "+"} + two_digits(magnitude / 3600) + ":" +
                       two_digits((magnitude / 60) % 60);
    if (magnitude % 60 != 0) zone += ":" + two_digits(magnitude % 60);
    // The % 7 and % 12 keep the name table indexes in range whatever the tm fields hold.
    return std::string{kDays[tm.tm_wday % 7]} + " " + kMonths[tm.tm_mon % 12] + " " + day + " " +
           two_digits(tm.tm_hour) + ":" + two_digits(tm.tm_min) + ":" + two_digits(tm.tm_sec) + " " + zone + " " +
           std::to_string(tm.tm_year + 1900);
}

std::string rewrite_header(std::string_view time_text, const std::filesystem::path& backup, const ScannerCli& cli,
                           const config::ScannerConfig& previous) {
    std::string header = "\nRewriten from merging the previous configs & the command line options at ";
    header += time_text;
    header += "\n(previous configuration file backed up to ";
    header += quoted_path(backup);
    header += ")\n\nCOMMAND LINE OPTIONS: ";
    header += model_types::dump_pretty(cli);
    header += "\n\nPREVIOUS CONFIG: ";
    header += model_types::dump_pretty(previous);
    header += "\n\n";
    return header;
}

std::expected<void, ConfigFileError> rewrite_effective_config(const ProcessArgs& args,
                                                              const std::filesystem::path& path,
                                                              const config::ScannerConfig& config,
                                                              std::string_view documentation_text) {
    const std::filesystem::path backup = backup_config_path(path);
    const std::string time_text = rewrite_time_text(std::time(nullptr));
    const ScannerCli cli = ScannerCli::parse(args);
    // Everything from the second load to the new text happens under the file's write lock, so the backup holds
    // exactly the text that the new one replaces.
    auto locked = model_types::lock_for_writing(path);
    // If the lock can't be taken, nothing has been written yet.
    if (!locked) {
        return std::unexpected(
            SavingConfig{"Error saving config into " + quoted_path(path), AnyError::from(locked.error())});
    }
    // The result carries both the parsed previous config, which goes into the header, and the raw
    // file text and attributes, which are used for the dead letters and the backup.
    auto previous = load_or_create_config_locked(path, locked->target, documentation_text);
    if (!previous) {
        return std::unexpected(previous.error());
    }
    const std::string header = rewrite_header(time_text, backup, cli, previous->config);
    auto text = config_file_text_for_saving(path, config, header);
    if (!text) {
        return std::unexpected(text.error());
    }
    // The dead letters stay, so this run and the next ones still skip those paths.
    *text += dead_letter_lines(previous->file.text);
    const model_types::FileText& old = previous->file;
    // The backup gets the old text and attributes before the target is touched, so on failure the
    // function returns with the config file unchanged.
    if (auto copied = model_types::replace_file(backup, old.text, old.attributes); !copied) {
        return std::unexpected(backup_error(path, backup, copied.error()));
    }
    // The new file keeps the old file's attributes and is written through the locked target rather
    // than the plain path.
    if (auto replaced = model_types::replace_file(locked->target, *text, old.attributes); !replaced) {
        return std::unexpected(
            SavingConfig{"Error saving config into " + quoted_path(path), AnyError::from(replaced.error())});
    }
    return {};
}

}  // namespace cli_configs
