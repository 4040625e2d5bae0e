// The value types: IpAddr text, Uuid, IoError, AnyError and Box.
#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <string>

#include "model_types/model_types.hpp"

namespace {
using model_types::dump;
using model_types::IpAddr;

TEST(IpAddr, TextForms) {
    const std::pair<const char*, const char*> rows[] = {
        {"0.0.0.0", "0.0.0.0"},
        {"255.255.255.255", "255.255.255.255"},
        {"10.0.0.1", "10.0.0.1"},
        {"::", "::"},
        {"::1", "::1"},
        {"::1.2.3.4", "::102:304"},  // IPv4-compatible is not written dotted
        {"::ffff:1.2.3.4", "::ffff:1.2.3.4"},
        {"1:0:0:2:0:0:3:4", "1::2:0:0:3:4"},  // tie: the first run
        {"1:0:0:2:0:0:0:3", "1:0:0:2::3"},    // the longest run
        {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},  // a single zero group stays
        {"1::", "1::"},
        {"2001:DB8::1", "2001:db8::1"},
        {"fe80::abcd:0:0:1", "fe80::abcd:0:0:1"},
        {"0:0:0:0:0:0:0:1", "::1"},
        {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
        {"ffff::", "ffff::"},
    };
    // to_string, dump and the JSON string must all give the same text, the JSON one only adding
    // quotes.
    for (const auto& [in, out] : rows) {
        auto ip = IpAddr::parse(in);
        ASSERT_TRUE(ip) << in;
        EXPECT_EQ(ip->to_string(), out) << in;
        EXPECT_EQ(dump(*ip), out);
        EXPECT_EQ(model_types::to_json_string(*ip).value(), std::string("\"") + out + "\"");
    }
    // Rejected: empty text, three octets, an octet over 255, a non-hex group, a trailing space,
    // trailing letters and a triple colon.
    for (const char* bad : {"", "1.2.3", "1.2.3.256", "::g", "1.2.3.4 ", "01.2.3.4x", ":::"})
        EXPECT_FALSE(IpAddr::parse(bad)) << bad;
    EXPECT_EQ(IpAddr::v4(192, 168, 1, 2).to_string(), "192.168.1.2");
}

TEST(Uuid, TextFormsAndRandomVersion4) {
    // Parsing accepts uppercase hex and writes lowercase.
    auto u = model_types::Uuid::parse("67E55044-10b1-426f-9247-bb680e5fe0c8");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->to_string(), "67e55044-10b1-426f-9247-bb680e5fe0c8");
    EXPECT_EQ(dump(*u), "67e55044-10b1-426f-9247-bb680e5fe0c8");
    EXPECT_EQ(model_types::to_json_string(*u).value(), "\"67e55044-10b1-426f-9247-bb680e5fe0c8\"");
    // The 32 hex digits without hyphens parse to the same value as the hyphenated form.
    EXPECT_EQ(model_types::Uuid::parse("67e5504410b1426f9247bb680e5fe0c8"), u);
    for (const char* bad : {"", "67e55044-10b1-426f-9247-bb680e5fe0c", "67e55044_10b1-426f-9247-bb680e5fe0c8",
                            "g7e55044-10b1-426f-9247-bb680e5fe0c8"})
        EXPECT_FALSE(model_types::Uuid::parse(bad)) << bad;

    // For each random UUID, index 14 is the version digit '4' and index 19 is one of 8, 9, a, b.
    // Each round-trips through parse, and the set's size of 64 shows no two repeat.
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        auto v = model_types::Uuid::new_v4();
        const std::string s = v.to_string();
        ASSERT_EQ(s.size(), 36u);
        EXPECT_EQ(s[14], '4');
        EXPECT_NE(std::string("89ab").find(s[19]), std::string::npos);
        EXPECT_EQ(model_types::Uuid::parse(s), v);
        seen.insert(s);
    }
    EXPECT_EQ(seen.size(), 64u);
}

TEST(IoError, DumpForms) {
    using model_types::IoError;
    using model_types::IoErrorKind;
    // from_errno dumps as Os with the errno code, its kind and the system's message. custom gives
    // Custom, from_kind gives Kind(...), and with_message gives Error with its message escaped.
    EXPECT_EQ(dump(IoError::from_errno(ENOENT)), "Os { code: 2, kind: NotFound, message: \"No such file or directory\" }");
    EXPECT_EQ(dump(IoError::from_errno(EACCES)), "Os { code: 13, kind: PermissionDenied, message: \"Permission denied\" }");
    // EPERM maps to PermissionDenied just as EACCES does.
    EXPECT_EQ(IoError::from_errno(EPERM).kind(), IoErrorKind::PermissionDenied);
    EXPECT_EQ(dump(IoError::custom(IoErrorKind::Other, "background task failed")),
              "Custom { kind: Other, error: \"background task failed\" }");
    EXPECT_EQ(dump(IoError::from_kind(IoErrorKind::NotFound)), "Kind(NotFound)");
    EXPECT_EQ(dump(IoError::with_message(IoErrorKind::InvalidData, "bad \"x\"")),
              "Error { kind: InvalidData, message: \"bad \\\"x\\\"\" }");
    EXPECT_EQ(IoError::from_errno(ENOENT).to_string(), "No such file or directory (os error 2)");
    EXPECT_EQ(IoError::from_errno(ENOENT).raw_os_error(), ENOENT);
    // A kind-only error holds no raw OS code, and an errno the mapping doesn't know becomes
    // Uncategorized.
    EXPECT_EQ(IoError::from_kind(IoErrorKind::NotFound).raw_os_error(), std::nullopt);
    EXPECT_EQ(IoError::from_errno(99999).kind(), IoErrorKind::Uncategorized);
    EXPECT_EQ(model_types::dump_pretty(IoError::from_kind(IoErrorKind::TimedOut)), "Kind(\n    TimedOut,\n)");
}

// A record holding an AnyError, so dump recurses into the cause.
struct Failure {
    std::string message;
    model_types::AnyError cause;
    DM_RECORD(Failure, message, cause);
};

TEST(AnyError, TextAndTypedCauses) {
    Failure f{"outer", model_types::AnyError("inner \"q\"")};
    // An AnyError made from text dumps as a quoted string; one made with from dumps as the held
    // value.
    EXPECT_EQ(dump(f), R"(Failure { message: "outer", cause: "inner \"q\"" })");
    EXPECT_EQ(f.cause.to_string(), "inner \"q\"");
    auto typed = model_types::AnyError::from(model_types::IoError::from_kind(model_types::IoErrorKind::NotFound));
    Failure g{"outer", typed};
    EXPECT_EQ(dump(g), R"(Failure { message: "outer", cause: Kind(NotFound) })");
    // as<T> answers a pointer only when T is the held type, else nullptr.
    ASSERT_NE(typed.as<model_types::IoError>(), nullptr);
    EXPECT_EQ(typed.as<std::string>(), nullptr);
    auto nested = model_types::AnyError::from(g);
    Failure copy{"top", nested};
    // Reassigning nested after it was copied into copy leaves copy's cause unchanged: copy holds
    // its own value.
    nested = model_types::AnyError("gone");
    EXPECT_EQ(dump(copy), R"(Failure { message: "top", cause: Failure { message: "outer", cause: Kind(NotFound) } })");
    // Equality compares content: the same text is equal, while text and a typed IoError are not.
    EXPECT_EQ(f.cause, model_types::AnyError("inner \"q\""));
    EXPECT_FALSE(f.cause == typed);
    EXPECT_EQ(g, (Failure{"outer", typed}));
}

TEST(Box, CopiesDeeplyAndSurvivesMoves) {
    model_types::Box<std::string> a(std::string("value"));
    model_types::Box<std::string> b = a;
    *a = "changed";
    EXPECT_EQ(*b, "value");
    model_types::Box<std::string> moved = std::move(a);
    // A moved-from Box is empty. Copying it gives another empty Box, two empty Boxes compare
    // equal, and an empty one dumps as None.
    model_types::Box<std::string> from_empty = a;  // NOLINT: copying a moved-from Box is safe
    EXPECT_FALSE(from_empty);
    EXPECT_TRUE(from_empty == a);
    b = b;  // self-assignment keeps the value
    EXPECT_EQ(*b, "value");
    b = moved;
    EXPECT_EQ(*b, "changed");
    EXPECT_EQ(dump(a), "None");
}

}  // namespace
