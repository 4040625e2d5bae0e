/*
 * Checks the pure helpers that describe a host: trimming trailing white space from a machine ID,
 * writing a socket address as text, telling loopback addresses apart, and listing the non-loopback
 * IPs of an interface chain. Addresses builds the socket addresses that the address tests pass by
 * reference, and the last test links them into hand-made ifaddrs chains. Because each helper takes
 * plain data, no real network interface is needed.
 */
#include "scanner_main/host_description.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <variant>
#include <vector>

namespace {

using namespace scanner_main::host_description;

// Only the end of the text is trimmed: leading and inner blanks stay, an empty input stays empty,
// and an all-blank input becomes empty.
TEST(MachineId, TrimsTrailingUnicodeWhiteSpaceOnly) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"3d1219c7c4c5404aaa1f6d2a48adfda4\n", "3d1219c7c4c5404aaa1f6d2a48adfda4"},
        {" 3d1219c7c4c5404aaa1f6d2a48adfda4\n", " 3d1219c7c4c5404aaa1f6d2a48adfda4"},
        {"", ""},
        {" \t\n\r\v\f", ""},
        {"a b\tc\n\n", "a b\tc"},
        // Non-ASCII white space: U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
        {"id\xC2\x85\xC2\xA0\xE1\x9A\x80", "id"},
        {"id\xE2\x80\x80\xE2\x80\x85\xE2\x80\x8A", "id"},
        {"id\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80", "id"},
        // Not white space: U+200B (zero-width space), U+FEFF, U+0000, a letter with a multi-byte encoding.
        {"id\xE2\x80\x8B", "id\xE2\x80\x8B"},
        {"id\xEF\xBB\xBF\n", "id\xEF\xBB\xBF"},
        {std::string("id\0", 3), std::string("id\0", 3)},
        {"caf\xC3\xA9 \n", "caf\xC3\xA9"},
        {"\xF0\x9F\x94\x91\xE3\x80\x80", "\xF0\x9F\x94\x91"},
    };
    // PrintToString shows the input with its bytes escaped, so a failing case with invisible
    // characters can still be read.
    for (const auto& c : cases) EXPECT_EQ(trim_trailing_white_space(c.in), c.out) << testing::PrintToString(c.in);
}

// Storage for the socket addresses of a hand-built interface list.
struct Addresses {
    // A deque keeps every element where it is when more are added at the end, so a pointer
    // returned earlier stays valid while later calls add addresses.
    std::deque<std::variant<sockaddr_in, sockaddr_in6, sockaddr>> storage;

    const sockaddr* v4(const char* text) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        // inet_pton returns 1 only when the text parses, so a mistyped case fails here instead of
        // silently testing an all-zero address.
        EXPECT_EQ(inet_pton(AF_INET, text, &a.sin_addr), 1) << text;
        return reinterpret_cast<const sockaddr*>(&std::get<sockaddr_in>(storage.emplace_back(a)));
    }
    // The scope ID is set so the tests can show it never appears in the text.
    const sockaddr* v6(const char* text, std::uint32_t scope = 0) {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_scope_id = scope;
        EXPECT_EQ(inet_pton(AF_INET6, text, &a.sin6_addr), 1) << text;
        return reinterpret_cast<const sockaddr*>(&std::get<sockaddr_in6>(storage.emplace_back(a)));
    }
    // Gives a bare sockaddr with only its family set, which stands for an address that is not IP,
    // such as a packet or Unix one.
    const sockaddr* other(int family) {
        sockaddr a{};
        a.sa_family = static_cast<sa_family_t>(family);
        return &std::get<sockaddr>(storage.emplace_back(a));
    }
};

// The longest run of zero groups is compressed. On a tie the first run wins, so "1:0:0:2:0:0:3:4"
// gives "1::2:0:0:3:4", while in "1:0:0:2:0:0:0:3" the run of three beats the run of two. A single
// zero group is never compressed, hex is lowercase, and only the ::ffff: mapped form keeps a
// dotted tail.
TEST(InterfaceAddresses, WritesIpv4DottedAndIpv6InTheRecommendedForm) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case v6_cases[] = {
        {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
        {"2001:0DB8:0000:0000:0000:0000:0002:0001", "2001:db8::2:1"},
        {"1:0:0:2:0:0:0:3", "1:0:0:2::3"},
        {"1:0:0:2:0:0:3:4", "1::2:0:0:3:4"},
        {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},
        {"0:0:0:0:0:0:0:0", "::"},
        {"::2", "::2"},
        {"fe80::1", "fe80::1"},
        {"fe80:0:0:0:abcd:ef01:2345:6789", "fe80::abcd:ef01:2345:6789"},
        {"1:2:3:4:5:6:7:0", "1:2:3:4:5:6:7:0"},
        {"1:2:3:4:5:6:0:0", "1:2:3:4:5:6::"},
        {"0:0:1:2:3:4:5:6", "::1:2:3:4:5:6"},
        {"::ffff:127.0.0.1", "::ffff:127.0.0.1"},
        {"::ffff:10.1.2.3", "::ffff:10.1.2.3"},
        // IPv4-compatible and other embedded forms stay hexadecimal.
        {"::102:304", "::102:304"},
        {"::1.2.3.4", "::102:304"},
        {"64:ff9b::192.0.2.33", "64:ff9b::c000:221"},
        {"::ffff:0:1.2.3.4", "::ffff:0:102:304"},
    };
    Addresses a;
    // Every IPv6 address carries scope 3, and none of the expected texts has a "%3" suffix.
    for (const auto& c : v6_cases) EXPECT_EQ(address_text(*a.v6(c.in, 3)), c.out) << c.in;
    const Case v4_cases[] = {{"0.0.0.0", "0.0.0.0"}, {"10.0.0.1", "10.0.0.1"}, {"255.255.255.255", "255.255.255.255"}};
    for (const auto& c : v4_cases) EXPECT_EQ(address_text(*a.v4(c.in)), c.out) << c.in;
    // Families that are not IP have no text at all, rather than an empty one.
    EXPECT_EQ(address_text(*a.other(AF_PACKET)), std::nullopt);
    EXPECT_EQ(address_text(*a.other(AF_UNIX)), std::nullopt);
}

TEST(InterfaceAddresses, TellsLoopbackByTheAddressAlone) {
    Addresses a;
    EXPECT_TRUE(is_loopback_address(*a.v4("127.0.0.1")));
    EXPECT_TRUE(is_loopback_address(*a.v4("127.0.0.2")));
    EXPECT_TRUE(is_loopback_address(*a.v4("127.255.255.255")));
    EXPECT_TRUE(is_loopback_address(*a.v6("::1")));
    EXPECT_FALSE(is_loopback_address(*a.v4("128.0.0.1")));
    EXPECT_FALSE(is_loopback_address(*a.v4("10.127.0.1")));
    EXPECT_FALSE(is_loopback_address(*a.v6("::ffff:127.0.0.1")));
    EXPECT_FALSE(is_loopback_address(*a.v6("::2")));
    EXPECT_FALSE(is_loopback_address(*a.v6("::")));
    EXPECT_FALSE(is_loopback_address(*a.v6("fe80::1")));
    EXPECT_FALSE(is_loopback_address(*a.other(AF_PACKET)));
}

TEST(InterfaceAddresses, KeepsNonLoopbackAddressesInListOrderWithDuplicates) {
    Addresses a;
    struct Entry {
        const char* name;
        const sockaddr* addr;
    };
    const std::vector<Entry> entries = {
        {"lo", a.other(AF_PACKET)},    {"eth0", a.other(AF_PACKET)}, {"lo", a.v4("127.0.0.1")},
        {"eth0", a.v4("192.0.2.7")},   {"eth0", nullptr},            {"lo", a.v6("::1")},
        {"eth0", a.v6("2001:db8::7")}, {"eth0", a.v6("fe80::1", 2)}, {"eth1", a.v4("127.0.0.2")},
        {"eth1", a.v4("192.0.2.7")},   {"lo", a.v6("::ffff:127.0.0.1")}, {"eth1", a.v6("::2")},
    };
    // The vector is sized once and never resized, so the &list[i + 1] links stay valid.
    std::vector<ifaddrs> list(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        list[i] = ifaddrs{};
        // ifaddrs holds non-const pointers, hence the casts on the constant test data.
        list[i].ifa_name = const_cast<char*>(entries[i].name);
        list[i].ifa_addr = const_cast<sockaddr*>(entries[i].addr);
        list[i].ifa_next = i + 1 < entries.size() ? &list[i + 1] : nullptr;
    }
    EXPECT_EQ(non_loopback_ips(list.data()),
              (std::vector<std::string>{"192.0.2.7", "2001:db8::7", "fe80::1", "192.0.2.7", "::ffff:127.0.0.1",
                                        "::2"}));
    // A null list, as for a host with no interfaces, yields an empty vector.
    EXPECT_TRUE(non_loopback_ips(nullptr).empty());
    // A host whose only interface is the loopback one has no address to show.
    ifaddrs lo_v4{}, lo_v6{}, lo_packet{};
    // The chain runs packet, then v4, then v6, and lo_v6's ifa_next stays null from
    // value-initialisation, which ends the list.
    lo_packet.ifa_addr = const_cast<sockaddr*>(a.other(AF_PACKET));
    lo_packet.ifa_next = &lo_v4;
    lo_v4.ifa_addr = const_cast<sockaddr*>(a.v4("127.0.0.1"));
    lo_v4.ifa_next = &lo_v6;
    lo_v6.ifa_addr = const_cast<sockaddr*>(a.v6("::1"));
    EXPECT_TRUE(non_loopback_ips(&lo_packet).empty());
}

}  // namespace
