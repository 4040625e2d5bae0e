#pragma once
// The pieces of the local host description that need no operating-system call:
// the machine identifier's trimming and the choice and text form of interface addresses.

#include <ifaddrs.h>
#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scanner_main::host_description {

// Removes every Unicode White_Space character at the end of a valid UTF-8 text.
std::string trim_trailing_white_space(std::string_view utf8);

// True for 127.0.0.0/8 and ::1; decided by the address alone (an IPv4-mapped 127.0.0.1 is not loopback).
bool is_loopback_address(const sockaddr& address);

// Dotted decimal for IPv4, RFC 5952 for IPv6 (no zone, no prefix); nullopt for any other family.
std::optional<std::string> address_text(const sockaddr& address);

// The texts of the non-loopback IPv4 and IPv6 addresses of an interface list, in list order.
std::vector<std::string> non_loopback_ips(const ifaddrs* list);

}  // namespace scanner_main::host_description
