/*
 * Tests the configuration-file layer. config_file_text renders a ScannerConfig as RON or YAML with
 * an optional docs block, and parse_config_text reads that text back. load_or_create_config loads
 * an existing file or creates one holding the defaults. The path's extension decides the format,
 * and default_config_file_path and resolve_config_file_path choose which file is used.
 * Configurations are compared through file_borne, which clears fields the file does not carry, and
 * the tests cover error messages, permissions, links and the locked creation path, each inside its
 * own TempDir.
 */
#include <cli_configs/config_file.hpp>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cli_configs/documented_config_listing.hpp>
#include <cli_configs/quoted_path.hpp>
#include <model_types/dump.hpp>

#include "test_support/temp_dir.hpp"

namespace cli_configs {
namespace {

using config::ScannerConfig;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

// Expected RON text for a default ScannerConfig. Optionals are written as Some(...) or None, while
// throttling limits, send_to_local_file and a false send_to_stdout are left out when unset.
// ca_file and identity_file appear because the default accumulator server has tls, and host and
// port because the server is present.
constexpr const char* kDefaultRonMap = R"({
    "dal_impl": Some(AsyncStatelessFilesystemTraversal),
    "included_root_paths": [
        "/etc",
    ],
    "excluded_path_regexes": [],
    "network_scan_enabled": Some(false),
    "filesystem_scan_enabled": Some(true),
    "ca_file": "build-with-tessaval-provided-script/pki/ca/ca-cert.pem",
    "identity_file": "build-with-tessaval-provided-script/pki/clients/<client-name>/identity.pem",
    "host": "127.0.0.1",
    "port": 1234,
})";

// YAML form of the same defaults, with the same keys in the same order; optionals are written as
// plain values or null instead of Some/None.
constexpr const char* kDefaultYamlMap = R"(dal_impl: AsyncStatelessFilesystemTraversal
included_root_paths:
- /etc
excluded_path_regexes: []
network_scan_enabled: false
filesystem_scan_enabled: true
ca_file: build-with-tessaval-provided-script/pki/ca/ca-cert.pem
identity_file: build-with-tessaval-provided-script/pki/clients/<client-name>/identity.pem
host: 127.0.0.1
port: 1234
)";

// The configuration as far as the file form knows it, in its dump form.
std::string file_borne(ScannerConfig c) {
    // These two fields are cleared because a load does not take them from the file. A freshly
    // created config has four wanted_metadata entries and a reloaded one has none, and each load
    // gets a different agent_group_id.
    c.logic.wanted_metadata.clear();
    c.sink.common_options.agent_group_id = model_types::Uuid{};
    return model_types::dump_pretty(c);
}

TEST(CliConfigsConfigFileText, DefaultsWithTheDocumentationBlock) {
    const ScannerConfig defaults;
    EXPECT_EQ(config_file_text(defaults, ConfigTextFormat::Ron, ""), kDefaultRonMap);
    EXPECT_EQ(config_file_text(defaults, ConfigTextFormat::Yaml, ""), kDefaultYamlMap);
    EXPECT_EQ(config_file_text(defaults, ConfigTextFormat::Ron, "line 1\nline 2"),
              std::string{kDefaultRonMap} +
                  "\n\n/*\n///////////////////////////// DOCS //////////////////////////////\nline 1\nline 2\n*/\n");
    EXPECT_EQ(config_file_text(defaults, ConfigTextFormat::Yaml, "\nline 1\n"),
              std::string{kDefaultYamlMap} +
                  "\n############################# DOCS ##############################\n# \n# line 1\n# ");
}

// With every optional key set, each key is written, and unset optionals among the always-written
// keys appear as None or null. host and port stay because the accumulator server is present, while
// resetting its tls drops ca_file and identity_file. Embedded quotes are escaped in both formats.
TEST(CliConfigsConfigFileText, EveryKeyWhenPresentAndOnlyTheAlwaysWrittenOnesWhenAbsent) {
    ScannerConfig c;
    c.dal.dal_impl.reset();
    c.dal.common_options.included_root_paths = {"/a", "b \"q\""};
    c.dal.common_options.excluded_path_regexes = {".*/proc/.*"};
    c.logic.throttling_options.maximum_traversed_files_per_second = 100;
    c.logic.throttling_options.maximum_inspected_files_per_second = 5;
    c.logic.enabled_scans.network_scan_enabled.reset();
    c.sink.send_to_stdout = true;
    c.sink.send_to_local_file = "/tmp/o";
    c.sink.send_to_accumulator_server->tls.reset();
    EXPECT_EQ(config_file_text(c, ConfigTextFormat::Ron, ""), R"({
    "dal_impl": None,
    "included_root_paths": [
        "/a",
        "b \"q\"",
    ],
    "excluded_path_regexes": [
        ".*/proc/.*",
    ],
    "maximum_traversed_files_per_second": Some(100),
    "maximum_inspected_files_per_second": Some(5),
    "network_scan_enabled": None,
    "filesystem_scan_enabled": Some(true),
    "send_to_stdout": true,
    "send_to_local_file": Some("/tmp/o"),
    "host": "127.0.0.1",
    "port": 1234,
})");
    EXPECT_EQ(config_file_text(c, ConfigTextFormat::Yaml, ""), R"(dal_impl: null
included_root_paths:
- /a
- "b \"q\""
excluded_path_regexes:
- ".*/proc/.*"
maximum_traversed_files_per_second: 100
maximum_inspected_files_per_second: 5
network_scan_enabled: null
filesystem_scan_enabled: true
send_to_stdout: true
send_to_local_file: /tmp/o
host: 127.0.0.1
port: 1234
)");
    // Removing the server drops host and port, and send_to_stdout set back to false is omitted as
    // well.
    c.sink.send_to_accumulator_server.reset();
    c.sink.send_to_stdout = false;
    const std::string ron = config_file_text(c, ConfigTextFormat::Ron, "");
    EXPECT_EQ(ron.find("host"), std::string::npos);
    EXPECT_EQ(ron.find("send_to_stdout"), std::string::npos);
    // What is written reads back as the same file-borne configuration.
    for (const auto format : {ConfigTextFormat::Ron, ConfigTextFormat::Yaml}) {
        auto back = parse_config_text(config_file_text(c, format, "docs */ here /*"), format);
        ASSERT_TRUE(back) << back.error().to_string();
        EXPECT_EQ(file_borne(*back), file_borne(c));
    }
}

// The extension comes from the last path component only: a directory's dot is ignored, '..' has
// none, and a trailing dot gives '.'. A name that starts with a dot, like '.ron', counts as an
// extension, and letter case is kept. The name with the \xff byte gives none.
TEST(CliConfigsConfigFileExtension, TakenFromTheLastComponent) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {"x.ron", ".ron"},        {"dir.yaml/x.yml", ".yml"}, {"a.b.ron", ".ron"}, {".ron", ".ron"},
        {"x.", "."},              {"x", std::nullopt},        {"dir.ron/x", std::nullopt},
        {"x.ron/..", std::nullopt}, {"", std::nullopt},       {"x.RON", ".RON"},   {"d/\xff.ron", std::nullopt},
    };
    for (const auto& [path, ext] : cases) {
        EXPECT_EQ(config_file_extension(path), ext) << path;
    }
    // Only lowercase .ron, .yaml and .yml map to a format; '.YAML' yields an
    // UnsupportedConfigFileFormat error that lists the accepted extensions.
    EXPECT_EQ(config_text_format("x.ron"), ConfigTextFormat::Ron);
    EXPECT_EQ(config_text_format("x.yaml"), ConfigTextFormat::Yaml);
    EXPECT_EQ(config_text_format("x.yml"), ConfigTextFormat::Yaml);
    EXPECT_EQ(config_text_format("x.YAML").error().to_string(),
              "UnsupportedConfigFileFormat { message: \"`cli-config`: Unsupported config file extension: '.YAML'. "
              "Supported extensions are '.ron', '.yaml' and '.yml'\" }");
}

// For each format, the first call creates the file with the defaults and docs, and the second
// reads it back. The two results match once file_borne's cleared fields are set aside.
TEST(CliConfigsConfigFile, AMissingFileIsCreatedWithTheDefaultsAndReadBackOnTheNextRun) {
    TempDir dir;
    for (const auto& [name, map] : {std::pair{"x.ron", kDefaultRonMap}, std::pair{"x.yml", kDefaultYamlMap}}) {
        const auto path = dir / name;
        auto created = load_or_create_config(path, "the docs");
        ASSERT_TRUE(created) << created.error().to_string();
        EXPECT_EQ(created->logic.wanted_metadata.size(), 4u);
        EXPECT_EQ(file_borne(*created), file_borne(ScannerConfig{}));
        EXPECT_TRUE(read_file(path).starts_with(map)) << name;
        auto loaded = load_or_create_config(path, "other docs");
        ASSERT_TRUE(loaded) << loaded.error().to_string();
        EXPECT_TRUE(loaded->logic.wanted_metadata.empty());
        EXPECT_NE(loaded->sink.common_options.agent_group_id, created->sink.common_options.agent_group_id);
        EXPECT_EQ(file_borne(*loaded), file_borne(*created));
        // Dead letters appended by the watchdog don't stop the file from loading.
        test_support::append_file(path, "\n# dl:/etc/stuck\n# dl:/a/*/b");
        auto with_dead_letters = load_or_create_config(path, "");
        ASSERT_TRUE(with_dead_letters) << with_dead_letters.error().to_string();
        EXPECT_EQ(file_borne(*with_dead_letters), file_borne(*created));
        // A dead letter whose path holds line breaks belongs to the dead-letter list whole: it neither breaks
        // the file nor adds keys to it.
        test_support::append_file(path, "\n# dl:/x\nhost: evil.example\nport: 80\n}\n\"send_to_stdout\": true");
        auto injected = load_or_create_config(path, "");
        ASSERT_TRUE(injected) << injected.error().to_string();
        EXPECT_EQ(file_borne(*injected), file_borne(*created));
    }
}

// A symbolic link whose target does not exist yet is followed, not replaced: the link remains, and
// the file inside real/ receives the defaults.
TEST(CliConfigsConfigFile, CreationWritesThroughADanglingLinkAndNeverReplacesAFileThatAppeared) {
    TempDir dir;
    std::filesystem::create_directory(dir / "real");
    std::filesystem::create_symlink("real/c.yaml", dir / "c.yaml");
    auto created = load_or_create_config(dir / "c.yaml", "docs");
    ASSERT_TRUE(created) << created.error().to_string();
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "c.yaml"));
    EXPECT_TRUE(read_file(dir / "real" / "c.yaml").starts_with(kDefaultYamlMap));

    // A creation looks again under the lock: a file that another writer made after the first look is loaded,
    // not replaced by the defaults.
    auto locked = model_types::lock_for_writing(dir / "other.yaml");
    ASSERT_TRUE(locked);
    const std::string appeared = "included_root_paths:\n- /srv\nexcluded_path_regexes: []\n";
    write_file(dir / "other.yaml", appeared);
    // The locked variant returns both the config and the file text it read. Here it returns the
    // other writer's text, and the file on disk stays exactly as written.
    auto loaded = load_or_create_config_locked(dir / "other.yaml", locked->target, "docs");
    ASSERT_TRUE(loaded) << loaded.error().to_string();
    EXPECT_EQ(loaded->config.dal.common_options.included_root_paths, std::vector<std::string>{"/srv"});
    EXPECT_EQ(loaded->file.text, appeared);
    EXPECT_EQ(read_file(dir / "other.yaml"), appeared);
}

TEST(CliConfigsConfigFile, CreatedFilesGetReadAndWritePermissionForEveryoneLessTheUmask) {
    TempDir dir;
    // With umask 027 the requested read and write for everyone, 0666, loses group write and all
    // bits for others, giving 0640. The old umask is restored right after the call, before any
    // assertion can return early.
    const mode_t old = ::umask(027);
    auto created = load_or_create_config(dir / "x.yaml", "");
    ::umask(old);
    ASSERT_TRUE(created);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "x.yaml").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// Files without an extension fail while the reader/writer is being set up, whether they exist or
// not. An unsupported extension is reported under LoadingConfig when the file exists and under
// SavingConfig when it would be created. OS and UTF-8 errors carry their own cause and the quoted
// path.
TEST(CliConfigsConfigFile, FailuresAndTheirMessages) {
    TempDir dir;
    write_file(dir / "existing.txt", "anything");
    write_file(dir / "x", "anything");
    write_file(dir / "bad.yaml", "included_root_paths: [\n");
    write_file(dir / "latin1.ron", "{\"a\": \"\xe9\"}");
    std::filesystem::create_directory(dir / "d.ron");
    std::filesystem::create_directory(dir / "a'b");

    // "Variant { message: "<text><quoted path>", cause: <cause> }"
    const auto error = [&](const char* variant, const std::string& text, const std::string& name,
                           const std::string& cause) {
        // quoted_path wraps the path in double quotes and escapes a single quote, as checked below
        // for a'b. dump then escapes the whole message again as a string literal.
        return std::string{variant} + " { message: " + model_types::dump(text + quoted_path(dir / name)) +
               ", cause: " + cause + " }";
    };
    const std::string setup = "Couldn't set up the automatic config reader/writer for ";
    const std::string no_ext =
        "UnsupportedConfigFileFormat { message: \"Config file without an extension is not supported\" }";
    const auto unsupported = [](const std::string& ext) {
        return "UnsupportedConfigFileFormat { message: \"`cli-config`: Unsupported config file extension: '" + ext +
               "'. Supported extensions are '.ron', '.yaml' and '.yml'\" }";
    };
    const std::vector<std::pair<std::string, std::string>> cases{
        {"x", error("LoadingConfig", setup, "x", no_ext)},
        {"missing", error("LoadingConfig", setup, "missing", no_ext)},
        {"missing.txt", error("SavingConfig", setup, "missing.txt", unsupported(".txt"))},
        {"existing.txt", error("LoadingConfig", setup, "existing.txt", unsupported(".txt"))},
        {"a'b/x.yaml~", error("SavingConfig", setup, "a'b/x.yaml~", unsupported(".yaml~"))},
        {"d.ron", error("LoadingConfig", "Error loading config from ", "d.ron",
                        "Os { code: 21, kind: IsADirectory, message: \"Is a directory\" }")},
        {"x/y.ron", error("LoadingConfig", "Error loading config from ", "x/y.ron",
                          "Os { code: 20, kind: NotADirectory, message: \"Not a directory\" }")},
        {"latin1.ron", error("LoadingConfig", "Error loading config from ", "latin1.ron",
                             "Error { kind: InvalidData, message: \"stream did not contain valid UTF-8\" }")},
        {"nodir/x.ron", error("SavingConfig", "Error saving config into ", "nodir/x.ron",
                              "Os { code: 2, kind: NotFound, message: \"No such file or directory\" }")},
    };
    for (const auto& [name, message] : cases) {
        auto result = load_or_create_config(dir / name, "docs");
        ASSERT_FALSE(result) << name;
        EXPECT_EQ(result.error().to_string(), message) << name;
    }
    EXPECT_NE(quoted_path(dir / "a'b").find("a\\'b\""), std::string::npos);
    // Failed cases create nothing and change nothing: missing and missing.txt are still absent,
    // and x keeps its old content.
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
    EXPECT_FALSE(std::filesystem::exists(dir / "missing.txt"));
    EXPECT_EQ(read_file(dir / "x"), "anything");

    // A YAML syntax error quotes the offending text and nests the parser's error; only the prefix
    // up to that inner message is compared. The bad file is left as it was.
    auto bad = load_or_create_config(dir / "bad.yaml", "");
    ASSERT_FALSE(bad);
    const std::string prefix = "LoadingConfig { message: " +
                               model_types::dump("Error deserializing config after loading from " +
                                                 quoted_path(dir / "bad.yaml")) +
                               ", cause: Yaml { message: \"YAML deserialization error for config text "
                               "'included_root_paths: [\\n'\", cause: YamlError { message: ";
    EXPECT_TRUE(bad.error().to_string().starts_with(prefix)) << bad.error().to_string();
    EXPECT_EQ(read_file(dir / "bad.yaml"), "included_root_paths: [\n");
}

// The 10000-byte old text is replaced completely and mode 0604 is carried over. The hard link
// still reads the old text, which shows that a new file was put under the name rather than the old
// one being rewritten.
TEST(CliConfigsConfigFile, SaveReplacesTheWholeContentAtOnceKeepingModeAndLinks) {
    TempDir dir;
    const auto path = dir / "c.ron";
    write_file(path, std::string(10000, 'x'));
    ASSERT_EQ(::chmod(path.c_str(), 0604), 0);
    std::filesystem::create_hard_link(path, dir / "hard.ron");
    ScannerConfig c;
    ASSERT_TRUE(save_config(path, c, ""));
    EXPECT_EQ(read_file(path), kDefaultRonMap);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    // A new file took the name: the other name of the old one still holds the old text.
    EXPECT_EQ(read_file(dir / "hard.ron"), std::string(10000, 'x'));

    // A symbolic link stays a link; its target gets the text, also one that is not there yet.
    std::filesystem::create_directory(dir / "real");
    std::filesystem::create_symlink("real/target.ron", dir / "sym.ron");
    ASSERT_TRUE(save_config(dir / "sym.ron", c, ""));
    // The second save, with docs, goes through the same link. The link survives, and the target
    // ends with the closed RON docs comment.
    ASSERT_TRUE(save_config(dir / "sym.ron", c, "docs"));
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "sym.ron"));
    EXPECT_TRUE(read_file(dir / "real" / "target.ron").starts_with(kDefaultRonMap));
    EXPECT_TRUE(read_file(dir / "real" / "target.ron").ends_with("docs\n*/\n"));
    // Saving with an unsupported extension fails and names the extension in the message.
    auto unsupported = save_config(dir / "c.json", c, "");
    ASSERT_FALSE(unsupported);
    EXPECT_NE(unsupported.error().to_string().find("Unsupported config file extension: '.json'"), std::string::npos);
}

// Next to the given name, .config.ron is checked first and then .config.yaml, and .yml is never
// looked for. With neither present the .ron name is returned, and .ron wins when both exist.
TEST(CliConfigsConfigFile, TheDefaultPathPrefersRonThenYamlAndNeverProbesYml) {
    TempDir dir;
    const std::string name = (dir / "scanner").string();
    EXPECT_EQ(default_config_file_path(name), name + ".config.ron");
    write_file(name + ".config.yml", "");
    EXPECT_EQ(default_config_file_path(name), name + ".config.ron");
    write_file(name + ".config.yaml", "");
    EXPECT_EQ(default_config_file_path(name), name + ".config.yaml");
    write_file(name + ".config.ron", "");
    EXPECT_EQ(default_config_file_path(name), name + ".config.ron");
    // Without -c the default is derived from argv[0]. With -c, the given path is returned as it
    // is, even though no such file exists.
    EXPECT_EQ(resolve_config_file_path(ProcessArgs{{name}}), name + ".config.ron");
    EXPECT_EQ(resolve_config_file_path(ProcessArgs{{name, "-c", "other.yml"}}), "other.yml");
}

// With no arguments there is no program name to derive a default from, so resolution exits the
// process with status 1 and prints this message on stderr.
TEST(CliConfigsConfigFileDeathTest, WithoutAProgramNameThePathCannotBeResolved) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(resolve_config_file_path(ProcessArgs{}), ::testing::ExitedWithCode(1),
                "Program name couldn't be retrieve from args. Please specify which configuration file to use via "
                "command line.");
}

}  // namespace
}  // namespace cli_configs
