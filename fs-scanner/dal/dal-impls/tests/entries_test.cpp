// The entries both traversals yield carry what the walk knew: the open directory each was listed in, where
// its name starts in the path, and its own type; the paths are those of traverse_filesystem.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "test_support/temp_dir.hpp"
#include "traversal_driver.hpp"

namespace fs = std::filesystem;
using dal_impls_test::Order;

TEST(TraversalEntries, CarryTheirDirectoryNameAndType) {
    test_support::TempDir tmp{"dal_entries_test_"};
    const fs::path root = tmp / "R";
    fs::create_directories(root / "d");
    std::ofstream(root / "a") << "x";
    std::ofstream(root / "d" / "b") << "y";
    fs::create_symlink(root / "a", root / "link");
    ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);
    const std::map<std::string, unsigned char> expected = {
        {"a", DT_REG}, {"d/b", DT_REG}, {"link", DT_LNK}, {"fifo", DT_FIFO}};

    for (Order order : {Order::Sync, Order::Async}) {
        SCOPED_TRACE(order == Order::Sync ? "depth-first" : "breadth-first");
        auto traversal = dal_impls_test::make_traversal(order, {root.string()}, {});
        auto entries = traversal->traverse_entries();
        std::map<std::string, unsigned char> seen;
        while (auto item = entries->next()) {
            ASSERT_TRUE(item->has_value());
            const dal_traits::FsEntry& e = **item;
            const std::string rel = e.path.substr(root.string().size() + 1);
            seen[rel] = e.type;
            ASSERT_TRUE(e.relative()) << rel;
            EXPECT_EQ(std::string(e.at_name()), fs::path(e.path).filename().string()) << rel;
            // The directory and name lead to the same file as the path.
            struct stat by_dir {}, by_path {};
            ASSERT_EQ(::fstatat(e.at_fd(), e.at_name(), &by_dir, AT_SYMLINK_NOFOLLOW), 0) << rel;
            ASSERT_EQ(::lstat(e.path.c_str(), &by_path), 0) << rel;
            EXPECT_EQ(by_dir.st_ino, by_path.st_ino) << rel;
        }
        EXPECT_EQ(seen, expected);
    }
}
