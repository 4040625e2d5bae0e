//! Traversal settings: which Data Access Layer implementation walks the filesystems, and what it walks.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <cli_configs/config/enum_names.hpp>
#include <model_types/reflect.hpp>

namespace cli_configs::config {

/// The implementations available for traversing the filesystems
enum class DalImpl {
    /// EXPERIMENTAL: always re-scans all the filesystem using the synchronous directory-walking APIs -- 2.5x faster than [AsyncStatelessFilesystemTraversal] for directory traversal taken in isolation from the rest of the logic, but it needs at least 2 worker threads in the async runtime, otherwise there is no effective concurrency and it may get up to 10x slower.
    SyncStatelessFilesystemTraversal,
    /// The recommended "stateless" implementation -- always re-scans all the filesystem using the asynchronous APIs.
    AsyncStatelessFilesystemTraversal,
    /// Keeps a "state" datastore and only re-scans new or changed files. Trades off opening scanned files everytime for having a local datastore to consult if re-reading them is really necessary.\ This might reduce the traffic when scanning huge network shares.
    StatefulFilesystemTraversal,
    /// Only useful for long-runners -- do a `StatelessFilesystemTraversal` then uses the OS FS Notify APIs to detect changed files.\ This is the preferred implementation if the process is a long-runner: when it is able to perform several scans between restarts.
    LongRunnerFsNotify,
};
CLI_CONFIGS_ENUM_NAMES(DalImpl, SyncStatelessFilesystemTraversal, AsyncStatelessFilesystemTraversal, StatefulFilesystemTraversal, LongRunnerFsNotify);

/// What to traverse: the roots and the exclusions
struct CommonFilesystemTraversalOptions {
    /// One or more paths to scan for cryptographic material
    // command line: --included-root-paths, repeatable; config file: `included_root_paths`, required
    std::vector<std::string> included_root_paths{"/etc"};

    /// One or more regular expressions that, if matched, will exclude the path from the scan
    // command line: --excluded-path-regexes, repeatable; config file: `excluded_path_regexes`, required
    std::vector<std::string> excluded_path_regexes{};

    DM_RECORD(CommonFilesystemTraversalOptions, included_root_paths, excluded_path_regexes);
};

/// Data Access Layer configurations
struct DalConfig {
    // command line: --dal-impl; config file: `dal_impl`, written as `None` when absent;
    // absent means `AsyncStatelessFilesystemTraversal`
    std::optional<DalImpl> dal_impl{DalImpl::AsyncStatelessFilesystemTraversal};

    // flattened: its fields are options of the command line and keys of the config file map
    CommonFilesystemTraversalOptions common_options{};

    DM_RECORD(DalConfig, dal_impl, common_options);
};

}  // namespace cli_configs::config
