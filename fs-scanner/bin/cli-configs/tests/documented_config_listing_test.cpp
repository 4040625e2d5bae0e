/*
 * Checks documented_config_listing, which joins the text of the file entries it is given into one
 * listing. The listing starts with a newline, adds a newline before each file's text and skips
 * directory entries. It drops module lines, imports, top-level # lines and impl blocks, and keeps
 * doc comments and indented annotations. listing_of feeds single texts through it. The last test
 * runs it over the embedded CONFIGS_DIR_SRC entries and checks that the result can sit unchanged
 * inside a RON block comment.
 */
#include <cli_configs/documented_config_listing.hpp>

#include <gtest/gtest.h>

#include <array>

#include <cli_configs/file_format/ron.hpp>

namespace cli_configs {
namespace {

using Kind = EmbeddedEntry::Kind;

// Every text gets the same entry name, which does not matter because entry names never appear in
// the listing.
std::string listing_of(std::initializer_list<std::string_view> files) {
    std::vector<EmbeddedEntry> entries;
    for (const auto f : files) entries.push_back({Kind::File, "f.hpp", f});
    return documented_config_listing(entries);
}

TEST(CliConfigsDocumentedConfigListing, RemovesModuleLinesImportsAnnotationsAndImplementationBlocks) {
    EXPECT_EQ(listing_of({"//! doc\nuse a::b;\n#[derive(Debug)]\n/// Doc A\npub struct A {\n    #[serde(default)]\n    "
                          "pub x: u8,\n}\n\n\n\nimpl Default for A {\n    fn default() -> Self { A { x: 0 } }\n}\n\npub "
                          "struct B;\nimpl M for B {}\npub struct C;\n"}),
              "\n\n/// Doc A\npub struct A {\n    #[serde(default)]\n    pub x: u8,\n}\n\npub struct B;\npub struct C;\n");
    // Only top-level mod lines go: the indented mod line survives.
    EXPECT_EQ(listing_of({"mod dal;\npub use dal::X;\nmod log;\nkeep\n  mod indented;\n#pragma once\n#include <x>\n"}),
              "\n\nkeep\n  mod indented;\n");
    // An implementation block that never closes stays.
    EXPECT_EQ(listing_of({"a\nimpl X {\n  b\n"}), "\n\na\nimpl X {\n  b\n");
    // A closed block is removed, and text with no final newline keeps that shape in the output.
    EXPECT_EQ(listing_of({"a\nimpl X {\n}\nb"}), "\n\na\nb");
}

TEST(CliConfigsDocumentedConfigListing, CollectionEntries) {
    // An empty collection still yields the leading newline.
    EXPECT_EQ(documented_config_listing({}), "\n");
    const std::array<EmbeddedEntry, 3> entries{{
        {Kind::File, "a.hpp", "first"},
        {Kind::Directory, "sub", ""},
        {Kind::File, "b.hpp", "bad \xff byte"},
    }};
    // The directory adds nothing, and the invalid 0xff byte becomes U+FFFD, the Unicode
    // replacement character, encoded in UTF-8 as EF BF BD.
    EXPECT_EQ(documented_config_listing(entries), "\n\nfirst\nbad \xEF\xBF\xBD byte");
}

TEST(CliConfigsDocumentedConfigListing, TheEmbeddedDeclarationsCarryTheirDocumentation) {
    // The embedded set holds exactly eight entries in this order, and the loop also checks that
    // each is a file.
    ASSERT_EQ(CONFIGS_DIR_SRC.size(), 8u);
    const std::array<const char*, 8> names{"dal.hpp", "log.hpp", "logic.hpp", "config.hpp",
                                           "scanner_config.hpp", "sink.hpp", "runtime.hpp", "webhooks.hpp"};
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(CONFIGS_DIR_SRC[i].name, names[i]);
        EXPECT_EQ(CONFIGS_DIR_SRC[i].kind, Kind::File);
    }
    // Each expected piece pairs a doc comment with the declaration or member that follows it. A
    // listing that kept the docs but moved or dropped those declarations would fail.
    const std::string listing = documented_config_listing(CONFIGS_DIR_SRC);
    const std::vector<std::string> docs{
        "/// Data Access Layer configurations\nstruct DalConfig {",
        "/// The implementations available for traversing the filesystems\nenum class DalImpl {",
        "/// EXPERIMENTAL: ",
        "/// The recommended \"stateless\" implementation -- always re-scans all the filesystem using the asynchronous "
        "APIs.\n    AsyncStatelessFilesystemTraversal,",
        "/// Keeps a \"state\" datastore and only re-scans new or changed files. Trades off opening scanned files "
        "everytime for having a local datastore to consult if re-reading them is really necessary.\\ This might "
        "reduce the traffic when scanning huge network shares.\n    StatefulFilesystemTraversal,",
        "/// Only useful for long-runners -- do a `StatelessFilesystemTraversal` then uses the OS FS Notify APIs to "
        "detect changed files.\\ This is the preferred implementation if the process is a long-runner: when it is "
        "able to perform several scans between restarts.\n    LongRunnerFsNotify,",
        "/// One or more paths to scan for cryptographic material\n",
        "/// One or more regular expressions that, if matched, will exclude the path from the scan\n",
        "/// Specifies what the application should do with its log messages\nstruct LogConfig {",
        "/// NOTE: Keep the variants in sync with [scanner_core_traits::CryptographicMetadata]\nenum class "
        "CryptographicMetadataTypes {",
        "/// Attempt to detect symmetric keys in selected files, configurations, and key stores\n    SymmetricKey,",
        "/// Attempt to detect public keys in selected files, configurations, and key stores\n    PublicKey,",
        "/// Attempt to detect private keys in selected files, configurations, and key stores\n    PrivateKey,",
        "/// Attempt to detect certificates in selected locations and files\n    Certificate,",
        "/// Restricts the maximum rate at which the filesystem is traversed, so to reduce the IO required for "
        "scanning.\\ Set it to 100 to keep the process at sub-1% CPU usage.\n",
        "/// Restricts the maximum rate at which files (that appear to be of interest) are opened and analyzed, which "
        "may help to reduce both the RAM and CPU required by the scanning process. \\ Set it to 5 to keep the "
        "process at sub-1% CPU usage and RAM below 10MiB usage.\n",
        "/// Shared configs for all the Filesystem Scanner CLI Applications\nstruct ScannerConfig {",
        "/// If present, will activate the \"stdout sink\"\n",
        "/// If present, will activate the \"file writer sink\"\n",
        "/// If present, will activate the \"accumulator server sink\"\n",
        "/// The agent group UUID this instance belongs to, as registered in the Filesystem Scanner Accumulator\n",
        "/// Specifies the target places where the scanned metadata may go\nstruct AccumulatorSinkConfig {",
        "/// If present, implies HTTPS\n",
        "/// host (or IP address) of the machine where the `tessaval-scanner` is running\n",
        "/// port where the `tessaval-scanner` is configured to spawn the HTTPS server for filesystem scanner -- this "
        "is the port where the \"fs-accumulator\" service will bind to\n",
        "/// The number of threads to dedicate to async tasks -- if not 1, make it no greater than the number of "
        "CPUs.\n    /// Set it to 0 to use all available CPUs the process has access to\n",
        "async runtime",
        "struct CommonSinkOptions {",
        "struct RuntimeConfig {",
        "bool is_false(bool value)",
        "is_config_root<ScannerConfig>",
    };
    for (const auto& doc : docs) {
        EXPECT_NE(listing.find(doc), std::string::npos) << doc;
    }
    // Module lines and preprocessor lines are gone; the text can sit in a RON block comment unchanged.
    EXPECT_EQ(listing.find("//!"), std::string::npos);
    EXPECT_EQ(listing.find("\n#"), std::string::npos);
    EXPECT_EQ(listing.find("/*"), std::string::npos);
    EXPECT_EQ(listing.find("*/"), std::string::npos);
    EXPECT_EQ(file_format::neutralize_ron_comment_text(listing), listing);
    // Even in the full listing, no run of blank lines is longer than one line.
    EXPECT_EQ(listing.find("\n\n\n"), std::string::npos);
}

}  // namespace
}  // namespace cli_configs
