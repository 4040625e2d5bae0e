// The names of user and group ids: what a look-up that failed answers is never remembered, and memory the
// database ran out of is the scan's.

#include <pwd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "scanner_core_posix_impls/name_cache.hpp"

using scanner_core_posix_impls::look_up_name;
using scanner_core_posix_impls::NameCache;
using scanner_core_posix_impls::NameLookup;

// Under memory pressure glibc's files service can't open /etc/passwd, passes the question on, and the next service
// finds no entry: the id's first record names it by number, and its next record asks again. An id that two look-ups
// found no entry for is remembered as having none; a failed look-up is never remembered.
TEST(NameCache, AnIdWithoutAnEntryIsRememberedOnceTwoLookUpsFoundNoneAndAFailureNever) {
    NameCache<uid_t> cache;
    std::vector<NameLookup> answers = {NameLookup{}, NameLookup{std::nullopt, true}, NameLookup{"daemon", false}};
    std::size_t asked = 0;
    auto lookup = [&](uid_t) { return answers.at(asked++); };
    EXPECT_EQ(cache.get(1, lookup), "1");
    EXPECT_EQ(cache.get(1, lookup), "1");
    EXPECT_EQ(cache.get(1, lookup), "daemon");
    EXPECT_EQ(cache.get(1, lookup), "daemon");
    EXPECT_EQ(asked, 3u);

    // 2,000 records of an id without an entry cost two look-ups, as 2,000 of root cost one.
    std::size_t none_asked = 0, root_asked = 0;
    for (int i = 0; i < 2000; ++i) {
        EXPECT_EQ(cache.get(4242, [&](uid_t) { return ++none_asked, NameLookup{}; }), "4242");
        EXPECT_EQ(cache.get(0, [&](uid_t) { return ++root_asked, NameLookup{"root", false}; }), "root");
    }
    EXPECT_EQ(none_asked, 2u);
    EXPECT_EQ(root_asked, 1u);

    // Failures in between say nothing of the id, either way.
    std::size_t failing_asked = 0;
    for (int i = 0; i < 10; ++i)
        cache.get(77, [&](uid_t) { return ++failing_asked, NameLookup{std::nullopt, true}; });
    EXPECT_EQ(failing_asked, 10u);
}

// A name that is not valid UTF-8 is the id in decimal, and remembered as such: the database did answer.
TEST(NameCache, ANameThatIsNotUtf8IsTheIdAndIsRemembered) {
    NameCache<uid_t> cache;
    std::size_t asked = 0;
    auto lookup = [&](uid_t) {
        ++asked;
        return NameLookup{std::string("\xff"), false};
    };
    EXPECT_EQ(cache.get(7, lookup), "7");
    EXPECT_EQ(cache.get(7, lookup), "7");
    EXPECT_EQ(asked, 1u);
}

namespace {

// A getpwuid_r that answers `codes` in turn, filling an entry named "daemon" on 0 when `found`.
struct ScriptedLookUp {
    explicit ScriptedLookUp(std::vector<int> c, bool f = true) : codes(std::move(c)), found(f) {}

    std::vector<int> codes;
    bool found;
    std::size_t calls = 0;
    std::vector<std::size_t> sizes;

    int operator()(passwd* entry, char* buf, std::size_t size, passwd** result) {
        sizes.push_back(size);
        const int rc = codes.at(calls++);
        *result = nullptr;
        if (rc == 0 && found) {
            std::strcpy(buf, "daemon");
            entry->pw_name = buf;
            *result = entry;
        }
        return rc;
    }
};

}  // namespace

TEST(LookUpName, AnswersTheNameNoEntryOrAFailureAndMemoryThatRanOutIsThrown) {
    struct Case {
        std::vector<int> codes;
        bool found;
        std::optional<std::string> name;
        bool failed;
    };
    const std::vector<Case> cases = {
        {{0}, true, "daemon", false},
        {{0}, false, std::nullopt, false},
        {{EINTR, ERANGE, 0}, true, "daemon", false},
        {{EIO}, true, std::nullopt, true},
        {{EMFILE}, true, std::nullopt, true},
    };
    for (const Case& c : cases) {
        ScriptedLookUp fn(c.codes, c.found);
        const NameLookup got = look_up_name<passwd>(std::ref(fn));
        EXPECT_EQ(got.name, c.name) << c.codes.back();
        EXPECT_EQ(got.failed, c.failed) << c.codes.back();
        EXPECT_EQ(fn.calls, c.codes.size());
    }
    ScriptedLookUp grows(std::vector<int>(20, ERANGE));
    EXPECT_TRUE(look_up_name<passwd>(std::ref(grows)).failed);
    EXPECT_EQ(grows.sizes.back(), std::size_t{1} << 20);
    ScriptedLookUp out_of_memory({ENOMEM});
    EXPECT_THROW((void)look_up_name<passwd>(std::ref(out_of_memory)), std::bad_alloc);
}
