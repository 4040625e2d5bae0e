#pragma once
// The operating-system text that describes the scanning host.

#include <optional>
#include <string>
#include <string_view>

namespace scanner_core_common_impls::os_string {

// What the operating-system information facility reports about the running system.
struct OsInfo {
    std::string type_name;               // display name of the operating-system type ("Debian", "Windows", ...)
    std::string version;                 // display text of the version ("12", "10.0.22631", "Unknown", ...)
    std::optional<std::string> edition;  // edition, where known ("Professional", "Server Edition", ...)
};

// The facility: asks the running system. Never fails; unknown parts get the facility's own names.
OsInfo os_info();

// The facility's reading of an os-release file's text (the KEY=value format of /etc/os-release).
OsInfo os_info_from_os_release(std::string_view text);

// The display name the facility gives a distribution identifier ("debian" -> "Debian"); empty when unknown.
std::string distribution_display_name(std::string_view id);

// "<type> <version>", or the Windows product name when the type is "Windows".
std::string get_os_string(const OsInfo& info);
std::string get_os_string();

// The Windows product name for the given information; "Not Windows" for any other type.
std::string get_windows_name(const OsInfo& info);

}  // namespace scanner_core_common_impls::os_string
