/*
 * Tests how an OsInfo of type, version and optional edition becomes a display string. For type
 * "Windows", the version text is split into numbers and looked up in a client or a server product
 * table, chosen by the edition. Any other type prints as the type, a blank and the version.
 * os_info_from_os_release builds an OsInfo from os-release text, and os_info describes the running
 * host.
 */
#include "scanner_core_common_impls/host_info/os_string.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using scanner_core_common_impls::os_string::get_os_string;
using scanner_core_common_impls::os_string::get_windows_name;
using scanner_core_common_impls::os_string::os_info;
using scanner_core_common_impls::os_string::os_info_from_os_release;
using scanner_core_common_impls::os_string::OsInfo;

// One table row: the version text, the edition if any, and the name that both get_windows_name and
// get_os_string must give.
struct WindowsCase {
    const char* version;
    std::optional<const char*> edition;
    const char* expected;
};

TEST(WindowsName, ChoosesTheProductNameByVersionBuildAndEdition) {
    // Major.minor picks the release. For 10.0 the third number, the build, picks the row, and each
    // row covers builds from its own number up to the next row's: 19045 to 21999 is Windows 10
    // 22H2, and 22000 to 22620 is Windows 11 21H2. On the server side, builds 14393 to 17762 are
    // 2016 and 17763 to 20347 are 2019. Builds below the lowest row, a missing build and a lone
    // "10" stay unknown.
    const WindowsCase cases[] = {
        // The examples the product table is known by.
        {"10.0.22631", "Professional", "Windows 11 23H2"},
        {"10.0.20348", "Standard Server", "Windows Server 2022"},
        {"10.0.20348", std::nullopt, "Windows 10 22H2"},
        {"6.1", std::nullopt, "Windows 7"},
        {"6.1", "Server Datacenter", "Windows Server 2008 R2"},
        {"10", std::nullopt, "Windows <unknown>"},
        // Older releases, server or not.
        {"5.0", std::nullopt, "Windows 2000"},
        {"5.1.2600", "Server", "Windows XP"},
        {"5.2", std::nullopt, "Windows Server 2003 / Windows XP x64"},
        {"6.0", std::nullopt, "Windows Vista"},
        {"6.0", "SERVER", "Windows Server 2008"},
        {"6.2", std::nullopt, "Windows 8"},
        {"6.2", "server", "Windows Server 2012"},
        {"6.3", std::nullopt, "Windows 8.1"},
        {"6.3", "Web Server", "Windows Server 2012 R2"},
        {"6.4", std::nullopt, "Windows <unknown>"},
        {"11.0.1", std::nullopt, "Windows <unknown>"},
        // Client build boundaries: "above" rows and the exact rows between them.
        {"10.0.26100", std::nullopt, "Windows 11 24H2"},
        {"10.0.26099", std::nullopt, "Windows 11 23H2"},
        {"10.0.22631", std::nullopt, "Windows 11 23H2"},
        {"10.0.22630", std::nullopt, "Windows 11 22H2"},
        {"10.0.22621", std::nullopt, "Windows 11 22H2"},
        {"10.0.22620", std::nullopt, "Windows 11 21H2"},
        {"10.0.22000", std::nullopt, "Windows 11 21H2"},
        {"10.0.21999", std::nullopt, "Windows 10 22H2"},
        {"10.0.19045", std::nullopt, "Windows 10 22H2"},
        {"10.0.19044", std::nullopt, "Windows 10 21H2"},
        {"10.0.19043", std::nullopt, "Windows 10 21H1"},
        {"10.0.19042", std::nullopt, "Windows 10 20H2"},
        {"10.0.19041", std::nullopt, "Windows 10 2004"},
        {"10.0.19040", std::nullopt, "Windows 10 1909"},
        {"10.0.18363", std::nullopt, "Windows 10 1909"},
        {"10.0.18362", std::nullopt, "Windows 10 1903"},
        {"10.0.18361", std::nullopt, "Windows 10 1809"},
        {"10.0.17763", std::nullopt, "Windows 10 1809"},
        {"10.0.17762", std::nullopt, "Windows 10 1803"},
        {"10.0.17134", std::nullopt, "Windows 10 1803"},
        {"10.0.17133", std::nullopt, "Windows 10 1709"},
        {"10.0.16299", std::nullopt, "Windows 10 1709"},
        {"10.0.16298", std::nullopt, "Windows 10 1703"},
        {"10.0.15063", std::nullopt, "Windows 10 1703"},
        {"10.0.15062", std::nullopt, "Windows 10 1607"},
        {"10.0.14393", std::nullopt, "Windows 10 1607"},
        {"10.0.14392", std::nullopt, "Windows 10 1511"},
        {"10.0.10586", std::nullopt, "Windows 10 1511"},
        {"10.0.10585", std::nullopt, "Windows 10 1507"},
        {"10.0.10240", std::nullopt, "Windows 10 1507"},
        {"10.0.10239", std::nullopt, "Windows <unknown>"},
        {"10.0", std::nullopt, "Windows <unknown>"},
        // Server build boundaries.
        {"10.0.26100", "Server", "Windows Server 2025"},
        {"10.0.26099", "Server", "Windows Server 2022"},
        {"10.0.20347", "Server", "Windows Server 2019"},
        {"10.0.17763", "Server", "Windows Server 2019"},
        {"10.0.17762", "Server", "Windows Server 2016"},
        {"10.0.14393", "Server", "Windows Server 2016"},
        {"10.0.14392", "Server", "Windows <unknown>"},
        // Splitting at dots and blanks, keeping only the pieces that read as u32 numbers.
        {"10.0.22631 Build", std::nullopt, "Windows 11 23H2"},
        {"Version 10.0 (Build 22631)", std::nullopt, "Windows <unknown>"},
        {"x.10..0  +22631", std::nullopt, "Windows 11 23H2"},
        {"10.0.4294967296.22631", std::nullopt, "Windows 11 23H2"},
        {"10.0.-1", std::nullopt, "Windows <unknown>"},
        {"+.6.1", std::nullopt, "Windows 7"},
        {"", std::nullopt, "Windows <unknown>"},
        // An edition without the word "server" is a client.
        {"6.1", "Enterprise", "Windows 7"},
        {"10.0.20348", "Serve r", "Windows 10 22H2"},
    };
    // Worked parses: "x.10..0  +22631" splits into x, 10, empty, 0, empty and +22631, and keeps
    // 10, 0 and 22631. "10.0.4294967296.22631" drops the piece above the u32 range. "Version 10.0
    // (Build 22631)" keeps only 10 and 0, because "22631)" is no number, so there is no build.
    for (const auto& c : cases) {
        // The edition is matched on "server" in any letter case ("SERVER", "Web Server"). "Serve
        // r" lacks it and gets the client name, so 10.0.20348 becomes Windows 10 22H2 instead of
        // Server 2022.
        OsInfo info{"Windows", c.version, c.edition ? std::optional<std::string>(*c.edition) : std::nullopt};
        EXPECT_EQ(get_windows_name(info), c.expected) << "version '" << c.version << "'";
        EXPECT_EQ(get_os_string(info), c.expected) << "version '" << c.version << "'";
    }
}

TEST(WindowsName, IsNotWindowsForAnyOtherType) {
    // Only the exact type "Windows" counts; lower-case "windows" gives Not Windows.
    EXPECT_EQ(get_windows_name(OsInfo{"Debian", "6.1", "Server"}), "Not Windows");
    EXPECT_EQ(get_windows_name(OsInfo{"windows", "6.1", std::nullopt}), "Not Windows");
}

TEST(OsString, IsTheTypeABlankAndTheVersionForEveryOtherType) {
    // Non-Windows types get no table lookup: the edition is ignored, and a version of "Unknown"
    // prints as given.
    EXPECT_EQ(get_os_string(OsInfo{"Debian", "12", std::nullopt}), "Debian 12");
    EXPECT_EQ(get_os_string(OsInfo{"Red Hat Enterprise Linux", "9.4", "Server"}), "Red Hat Enterprise Linux 9.4");
    EXPECT_EQ(get_os_string(OsInfo{"Linux", "Unknown", std::nullopt}), "Linux Unknown");
}

TEST(OsRelease, ReadsTypeVersionAndEdition) {
    struct Case {
        const char* text;
        const char* type;
        const char* version;
        std::optional<const char*> edition;
    };
    // A known ID picks the name ahead of NAME: opensuse-leap gives openSUSE, and alpine gives
    // Alpine Linux. An unknown ID falls back to NAME with its quotes and backslash escapes
    // removed, then to "Linux". VERSION_ID, in either quote style or bare, gives the version, or
    // "Unknown" when it is absent. VARIANT gives the edition.
    const Case cases[] = {
        {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n"
         "VERSION=\"12 (bookworm)\"\nID=debian\n",
         "Debian", "12", std::nullopt},
        {"NAME=\"Ubuntu\"\nVERSION_ID='24.04'\nID=ubuntu\nID_LIKE=debian\n", "Ubuntu", "24.04", std::nullopt},
        {"NAME=\"Fedora Linux\"\nID=fedora\nVERSION_ID=40\nVARIANT=\"Server Edition\"\n", "Fedora", "40",
         "Server Edition"},
        {"ID=alpine\nVERSION_ID=3.20.1\n", "Alpine Linux", "3.20.1", std::nullopt},
        {"ID=\"opensuse-leap\"\nVERSION_ID=\"15.6\"\n", "openSUSE", "15.6", std::nullopt},
        // Unknown identifier: the distribution's own NAME, then "Linux".
        {"NAME=\"Tiny \\\"Quoted\\\" OS\"\nID=tinyos\nVERSION_ID=1\n", "Tiny \"Quoted\" OS", "1", std::nullopt},
        {"ID=tinyos\n", "Linux", "Unknown", std::nullopt},
        // Comments, blank lines, CRLF, a later assignment overriding an earlier one, lines without '='.
        {"# comment\n\n  ID=debian\r\nVERSION_ID=11\r\ngarbage line\nVERSION_ID=12\n", "Debian", "12", std::nullopt},
        {"", "Linux", "Unknown", std::nullopt},
        {"ID=arch\nBUILD_ID=rolling\n", "Arch Linux", "Unknown", std::nullopt},
    };
    // Lines lose leading blanks and a trailing CR. Lines without '=' and '#' lines are skipped.
    // The last assignment of a key wins, so VERSION_ID 11 followed by 12 gives 12.
    for (const auto& c : cases) {
        auto info = os_info_from_os_release(c.text);
        EXPECT_EQ(info.type_name, c.type) << c.text;
        EXPECT_EQ(info.version, c.version) << c.text;
        EXPECT_EQ(info.edition, c.edition ? std::optional<std::string>(*c.edition) : std::nullopt) << c.text;
    }
}

TEST(OsString, DescribesTheRunningSystem) {
    auto info = os_info();
    EXPECT_FALSE(info.type_name.empty());
    EXPECT_FALSE(info.version.empty());
    // The last check holds only when the host's type is not "Windows", since a Windows type prints
    // a product name instead of the type and version.
    EXPECT_EQ(get_os_string(), get_os_string(info));
    EXPECT_EQ(get_os_string(), info.type_name + " " + info.version);
}

}  // namespace
