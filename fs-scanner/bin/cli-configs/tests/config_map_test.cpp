// The configuration taken from a file's map, in both formats: the value forms of every key, absent and
// ill-typed keys, repeated keys and the silently absent accumulator part.
#include <cli_configs/config_file.hpp>

#include <gtest/gtest.h>

#include <functional>

#include <model_types/dump.hpp>

namespace cli_configs {
namespace {

using config::DalImpl;
using config::ScannerConfig;

// Wraps extra entries in a RON map that already holds the two required lists: one root path and no
// expressions. With no entries the map ends in a trailing comma, which the first test shows still
// loads.
std::string ron(const std::string& entries) {
    return "{\"included_root_paths\": [\"/etc\"], \"excluded_path_regexes\": [], " + entries + "}";
}
// Gives the same two lists in YAML block form. Each entry passed in must end with its own newline
// so the next key starts on a fresh line.
std::string yaml(const std::string& entries) {
    return "included_root_paths: [/etc]\nexcluded_path_regexes: []\n" + entries;
}

// One table row: the text is parsed in the given format. Then either the check runs on the loaded
// configuration or, with no check, the load must fail with an error whose text contains
// error_part.
struct Case {
    ConfigTextFormat format;
    std::string text;
    std::function<void(const ScannerConfig&)> check;  // null: the load must fail
    std::string error_part{};
};

// Runs the rows in order, and SCOPED_TRACE attaches the row's text to every failure. Because
// ASSERT_* returns from run, the first row that loads when it should fail, or fails when it should
// load, skips the rows after it.
void run(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto cfg = parse_config_text(c.text, c.format);
        if (c.check) {
            ASSERT_TRUE(cfg) << cfg.error().to_string();
            c.check(*cfg);
        } else {
            ASSERT_FALSE(cfg);
            // This is a substring search, so a row may give only a fragment of the error, such as
            // "nonzero" or "unknown variant".
            EXPECT_NE(cfg.error().to_string().find(c.error_part), std::string::npos) << cfg.error().to_string();
        }
    }
}

const auto kRon = ConfigTextFormat::Ron;
const auto kYaml = ConfigTextFormat::Yaml;

// Builds a check that dal_impl loaded as exactly v; std::nullopt expects the key to count as
// absent.
std::function<void(const ScannerConfig&)> dal_is(std::optional<DalImpl> v) {
    return [v](const ScannerConfig& c) { EXPECT_EQ(c.dal.dal_impl, v); };
}

// With only the required lists, every optional key loads as absent and each sink flag as unset.
// The fields after the comment are not read from the map, so they hold empty or zero values. A
// default-built ScannerConfig differs: its pretty dump in the effective-config test shows a
// dal_impl and four metadata kinds.
TEST(CliConfigsConfigMap, AFileWithOnlyTheTwoListsLeavesEverythingElseAbsent) {
    const auto check = [](const ScannerConfig& c) {
        EXPECT_FALSE(c.dal.dal_impl);
        EXPECT_EQ(c.dal.common_options.included_root_paths, std::vector<std::string>{"/etc"});
        EXPECT_TRUE(c.dal.common_options.excluded_path_regexes.empty());
        EXPECT_FALSE(c.logic.throttling_options.maximum_traversed_files_per_second);
        EXPECT_FALSE(c.logic.throttling_options.maximum_inspected_files_per_second);
        EXPECT_FALSE(c.logic.enabled_scans.network_scan_enabled);
        EXPECT_FALSE(c.logic.enabled_scans.filesystem_scan_enabled);
        EXPECT_FALSE(c.sink.send_to_stdout);
        EXPECT_FALSE(c.sink.send_to_local_file);
        EXPECT_FALSE(c.sink.send_to_accumulator_server);
        // Never in the file: the after-load values.
        EXPECT_EQ(c.config_file_path, "");
        EXPECT_FALSE(c.log.dummy);
        EXPECT_TRUE(c.logic.wanted_metadata.empty());
        EXPECT_EQ(c.logic.runtime.runtime_threads, 0);
        // The agent group id is not read from the file either, yet a version-4 (random) UUID is
        // present after the load.
        EXPECT_EQ(c.sink.common_options.agent_group_id.version(), 4u);
    };
    run({{kRon, ron(""), check}, {kYaml, yaml(""), check}});
}

// RON takes the variant bare, quoted, or inside Some(...), and takes None or the unit () as
// absent. YAML takes an empty value, ~ or null as absent. Variant names must match in case, so a
// lower-case first letter gives an unknown variant.
TEST(CliConfigsConfigMap, DalImplForms) {
    const auto sync = DalImpl::SyncStatelessFilesystemTraversal;
    // The unknown-variant message names all four variants, in declaration order.
    const std::string unknown =
        "unknown variant `Bogus`, expected one of `SyncStatelessFilesystemTraversal`, "
        "`AsyncStatelessFilesystemTraversal`, `StatefulFilesystemTraversal`, `LongRunnerFsNotify`";
    run({
        {kRon, ron("\"dal_impl\": None"), dal_is(std::nullopt)},
        {kRon, ron("\"dal_impl\": ()"), dal_is(std::nullopt)},
        {kRon, ron("\"dal_impl\": Some(SyncStatelessFilesystemTraversal)"), dal_is(sync)},
        {kRon, ron("\"dal_impl\": \"SyncStatelessFilesystemTraversal\""), dal_is(sync)},
        {kRon, ron("\"dal_impl\": Some(\"SyncStatelessFilesystemTraversal\")"), dal_is(sync)},
        {kRon, ron("\"dal_impl\": SyncStatelessFilesystemTraversal"), dal_is(sync)},
        {kRon, ron("\"dal_impl\": Bogus"), nullptr, unknown},
        {kRon, ron("\"dal_impl\": Some(syncStatelessFilesystemTraversal)"), nullptr, "unknown variant"},
        {kRon, ron("\"dal_impl\": 5"), nullptr, "invalid type: integer `5`, expected variant identifier"},
        {kRon, ron("\"dal_impl\": None, \"dal_impl\": None"), nullptr, "duplicate field `dal_impl`"},
        {kYaml, yaml("dal_impl:\n"), dal_is(std::nullopt)},
        {kYaml, yaml("dal_impl: ~\n"), dal_is(std::nullopt)},
        {kYaml, yaml("dal_impl: null\n"), dal_is(std::nullopt)},
        {kYaml, yaml("dal_impl: SyncStatelessFilesystemTraversal\n"), dal_is(sync)},
        {kYaml, yaml("dal_impl: 'SyncStatelessFilesystemTraversal'\n"), dal_is(sync)},
        {kYaml, yaml("dal_impl: Bogus\n"), nullptr, unknown},
        {kYaml, yaml("dal_impl: [x]\n"), nullptr, "invalid type: sequence, expected variant identifier"},
    });
}

// Both lists are required in each format and must be sequences of strings. The RON rows also show
// that a raw string r"..." and a trailing comma inside a list are accepted.
TEST(CliConfigsConfigMap, TheListsAreRequiredAndHoldTexts) {
    // The last row has no lists yet reports the unknown dal_impl, so dal_impl is checked before
    // the lists are found missing.
    run({
        {kRon, "{\"excluded_path_regexes\": []}", nullptr, "missing field `included_root_paths`"},
        {kRon, "{\"included_root_paths\": []}", nullptr, "missing field `excluded_path_regexes`"},
        {kRon, "{\"included_root_paths\": \"/etc\", \"excluded_path_regexes\": []}", nullptr,
         "invalid type: string \\\"/etc\\\", expected a sequence"},
        {kRon, "{\"included_root_paths\": [1], \"excluded_path_regexes\": []}", nullptr,
         "invalid type: integer `1`, expected a string"},
        {kRon, ron("\"included_root_paths\": []"), nullptr, "duplicate field `included_root_paths`"},
        {kRon, "{\"included_root_paths\": [r\"/a\", \"/b\",], \"excluded_path_regexes\": [\"^/proc\"]}",
         [](const ScannerConfig& c) {
             EXPECT_EQ(c.dal.common_options.included_root_paths, (std::vector<std::string>{"/a", "/b"}));
             EXPECT_EQ(c.dal.common_options.excluded_path_regexes, std::vector<std::string>{"^/proc"});
         }},
        {kYaml, "excluded_path_regexes: []\n", nullptr, "missing field `included_root_paths`"},
        {kYaml, "included_root_paths:\n- /a\n- 12\n- \"/c\"\nexcluded_path_regexes: []\n",
         [](const ScannerConfig& c) {
             // A plain YAML scalar such as 12 becomes the text "12" in a string list, while ~ is
             // null and is rejected in the next row.
             EXPECT_EQ(c.dal.common_options.included_root_paths, (std::vector<std::string>{"/a", "12", "/c"}));
         }},
        {kYaml, "included_root_paths:\n- ~\nexcluded_path_regexes: []\n", nullptr, "expected a string"},
        // A missing list is reported even when a later group is wrong too: the groups are taken in order.
        {kRon, "{\"maximum_traversed_files_per_second\": 0}", nullptr, "missing field `included_root_paths`"},
        {kRon, "{\"dal_impl\": Bogus}", nullptr, "unknown variant `Bogus`"},
    });
}

// Rates are optional non-zero unsigned 32-bit numbers: 0x10 loads as 16, YAML 0o17 loads as octal
// 15, and 4294967295 is the largest accepted. Zero, negatives, 4294967296, floats and quoted
// numbers are errors, and Some(0) fails just as a bare 0 does.
TEST(CliConfigsConfigMap, RatesAreNonZero32BitNumbers) {
    // Builds a check on the traversed rate only; the inspected rate gets its own inline check in
    // the last row.
    const auto traversed = [](std::optional<std::uint32_t> v) {
        return [v](const ScannerConfig& c) { EXPECT_EQ(c.logic.throttling_options.maximum_traversed_files_per_second, v); };
    };
    run({
        {kRon, ron("\"maximum_traversed_files_per_second\": Some(100)"), traversed(100)},
        {kRon, ron("\"maximum_traversed_files_per_second\": 0x10"), traversed(16)},
        {kRon, ron("\"maximum_traversed_files_per_second\": 4294967295"), traversed(4294967295u)},
        {kRon, ron("\"maximum_traversed_files_per_second\": None"), traversed(std::nullopt)},
        {kRon, ron("\"maximum_traversed_files_per_second\": 0"), nullptr, "expected a nonzero u32"},
        {kRon, ron("\"maximum_traversed_files_per_second\": -1"), nullptr, "invalid value: integer `-1`"},
        {kRon, ron("\"maximum_traversed_files_per_second\": 4294967296"), nullptr, "expected u32"},
        {kRon, ron("\"maximum_traversed_files_per_second\": 1.5"), nullptr, "invalid type: floating point"},
        {kRon, ron("\"maximum_inspected_files_per_second\": \"5\""), nullptr, "invalid type: string"},
        {kRon, ron("\"maximum_inspected_files_per_second\": Some(0)"), nullptr, "nonzero"},
        {kYaml, yaml("maximum_traversed_files_per_second: 0o17\n"), traversed(15)},
        {kYaml, yaml("maximum_traversed_files_per_second: 0\n"), nullptr, "nonzero"},
        {kYaml, yaml("maximum_traversed_files_per_second: '5'\n"), nullptr, "invalid type: string"},
        {kYaml, yaml("maximum_inspected_files_per_second: 7\n"),
         [](const ScannerConfig& c) { EXPECT_EQ(c.logic.throttling_options.maximum_inspected_files_per_second, 7u); }},
    });
}

// The scan switches are optional booleans, so None or null load as absent. send_to_stdout is a
// plain boolean, so Some(true) in RON and an empty YAML value are errors. send_to_local_file is
// optional and takes a bare text or Some(...). In YAML, yes and a quoted 'false' are strings, not
// booleans.
TEST(CliConfigsConfigMap, SwitchesAndSinkKeys) {
    const auto scans = [](std::optional<bool> network, std::optional<bool> filesystem) {
        return [=](const ScannerConfig& c) {
            EXPECT_EQ(c.logic.enabled_scans.network_scan_enabled, network);
            EXPECT_EQ(c.logic.enabled_scans.filesystem_scan_enabled, filesystem);
        };
    };
    const auto sink = [](bool to_stdout, std::optional<std::string> local) {
        return [=](const ScannerConfig& c) {
            EXPECT_EQ(c.sink.send_to_stdout, to_stdout);
            EXPECT_EQ(c.sink.send_to_local_file, local);
        };
    };
    // The unknown-key rows include a rate key spelt with file in the singular and holding 0, which
    // would fail if it were read. They also include a key differing from send_to_stdout only in
    // case, which leaves it false.
    run({
        {kRon, ron("\"network_scan_enabled\": Some(true), \"filesystem_scan_enabled\": false"), scans(true, false)},
        {kRon, ron("\"network_scan_enabled\": None"), scans(std::nullopt, std::nullopt)},
        {kRon, ron("\"network_scan_enabled\": \"true\""), nullptr, "expected a boolean"},
        {kYaml, yaml("network_scan_enabled: true\nfilesystem_scan_enabled: null\n"), scans(true, std::nullopt)},
        {kYaml, yaml("network_scan_enabled: yes\n"), nullptr, "invalid type: string \\\"yes\\\", expected a boolean"},
        {kYaml, yaml("filesystem_scan_enabled: 'false'\n"), nullptr, "expected a boolean"},
        {kRon, ron("\"send_to_stdout\": true, \"send_to_local_file\": Some(\"/o\")"), sink(true, "/o")},
        {kRon, ron("\"send_to_local_file\": \"/o\""), sink(false, "/o")},
        {kRon, ron("\"send_to_stdout\": Some(true)"), nullptr, "invalid type: option, expected a boolean"},
        {kRon, ron("\"send_to_stdout\": true, \"send_to_stdout\": true"), nullptr, "duplicate field `send_to_stdout`"},
        {kYaml, yaml("send_to_stdout: true\nsend_to_local_file: /o\n"), sink(true, "/o")},
        {kYaml, yaml("send_to_stdout:\n"), nullptr, "expected a boolean"},
        {kYaml, yaml("send_to_local_file: ~\n"), sink(false, std::nullopt)},
        {kYaml, yaml("send_to_local_file: /a\nsend_to_local_file: /b\n"), nullptr, "duplicate field"},
        // Keys the map does not know are ignored, whatever they hold.
        {kRon, ron("\"maximum_traversed_file_per_second\": 0, \"zz\": Foo(a: [r#\"x\"#, 'c', 1.5e3, (1, ())])"),
         sink(false, std::nullopt)},
        {kYaml, yaml("Send_To_Stdout: true\nzz: {a: [1, {b: c}]}\n"), sink(false, std::nullopt)},
    });
}

// The accumulator sink is set only when host is a text and port fits in 16 bits. Any other host or
// port, a repeated host, or a host inside Some(...) leaves the sink absent with no error, unlike a
// repeated top-level key. Once the sink is set, ca_file and identity_file must both be given, each
// as a text and only once.
TEST(CliConfigsConfigMap, TheAccumulatorPartNeedsOneUsableHostAndPort) {
    const auto absent = [](const ScannerConfig& c) { EXPECT_FALSE(c.sink.send_to_accumulator_server); };
    // Checks a set sink with the given host and port and no TLS part.
    const auto plain = [](std::string host, std::uint16_t port) {
        return [=](const ScannerConfig& c) {
            ASSERT_TRUE(c.sink.send_to_accumulator_server);
            EXPECT_EQ(c.sink.send_to_accumulator_server->host, host);
            EXPECT_EQ(c.sink.send_to_accumulator_server->port, port);
            EXPECT_FALSE(c.sink.send_to_accumulator_server->tls);
        };
    };
    // Checks that both TLS file names were read into the sink.
    const auto tls = [](const ScannerConfig& c) {
        ASSERT_TRUE(c.sink.send_to_accumulator_server);
        EXPECT_EQ(c.sink.send_to_accumulator_server->tls,
                  (sink_impls::types::TlsConfig{"ca.pem", "id.pem"}));
    };
    // In YAML, 0x4D2 loads as 1234 and an unquoted 1234 as host becomes the text "1234". Port 0 is
    // accepted, since no non-zero rule applies to it. A quoted port is a string and leaves the
    // sink absent.
    run({
        {kRon, ron("\"host\": \"h\", \"port\": 65535"), plain("h", 65535)},
        {kRon, ron("\"host\": \"h\""), absent},
        {kRon, ron("\"port\": 1"), absent},
        {kRon, ron("\"host\": \"h\", \"port\": 70000"), absent},
        {kRon, ron("\"host\": \"h\", \"port\": -1"), absent},
        {kRon, ron("\"host\": \"h\", \"port\": \"1234\""), absent},
        {kRon, ron("\"host\": \"h\", \"host\": \"h\", \"port\": 1"), absent},
        {kRon, ron("\"host\": Some(\"h\"), \"port\": 1"), absent},
        {kRon, ron("\"host\": \"h\", \"port\": 1, \"ca_file\": \"ca.pem\", \"identity_file\": \"id.pem\""), tls},
        {kRon, ron("\"host\": \"h\", \"port\": 1, \"ca_file\": \"ca.pem\""), nullptr, "missing field `identity_file`"},
        {kRon, ron("\"host\": \"h\", \"port\": 1, \"identity_file\": \"id.pem\""), nullptr, "missing field `ca_file`"},
        {kRon, ron("\"host\": \"h\", \"port\": 1, \"ca_file\": \"a\", \"ca_file\": \"a\", \"identity_file\": \"i\""),
         nullptr, "duplicate field `ca_file`"},
        {kRon, ron("\"host\": \"h\", \"port\": 1, \"ca_file\": 3, \"identity_file\": \"i\""), nullptr,
         "invalid type: integer `3`, expected a string"},
        // Without a usable host and port the TLS keys are not looked at.
        {kRon, ron("\"port\": 70000, \"ca_file\": 3"), absent},
        {kYaml, yaml("host: h\nport: 0x4D2\n"), plain("h", 1234)},
        {kYaml, yaml("host: 10.0.0.1\nport: \"1234\"\n"), absent},
        {kYaml, yaml("host: 1234\nport: 0\n"), plain("1234", 0)},
        {kYaml, yaml("host: ~\nport: 1\n"), absent},
        {kYaml, yaml("host: h\nport: 1\nca_file: ca.pem\nidentity_file: \"id.pem\"\n"), tls},
        {kYaml, yaml("host: h\nport: 1\nca_file: ca.pem\n"), nullptr, "missing field `identity_file`"},
    });
}

TEST(CliConfigsConfigMap, ParseErrorsCarryTheWholeTextAndThePosition) {
    const std::string text = "{\n    \"included_root_paths\": [],\n    \"excluded_path_regexes\": [],\n    "
                             "\"maximum_traversed_files_per_second\": 0,\n}";
    auto cfg = parse_config_text(text, kRon);
    ASSERT_FALSE(cfg);
    EXPECT_EQ(cfg.error().to_string(),
              "Ron { message: " + model_types::dump(std::string{"RON deserialization error for config text '" + text + "'"}) +
                  ", cause: RonError { code: \"invalid value: integer `0`, expected a nonzero u32\", position: Position "
                  "{ line: 4, col: 43 } } }");
    // For YAML only the fixed prefix is compared, because the cause's message comes from the YAML
    // parser. The input's newline appears escaped as \n inside the quoted message.
    auto y = parse_config_text("a: [\n", kYaml);
    ASSERT_FALSE(y);
    EXPECT_TRUE(y.error().to_string().starts_with(
        "Yaml { message: \"YAML deserialization error for config text 'a: [\\n'\", cause: YamlError { message: "))
        << y.error().to_string();
}

}  // namespace
}  // namespace cli_configs
