#pragma once
// Starts and stops the test accumulator (test_accumulator.py) for a test, and reads what it recorded.

#include <sys/types.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "test_support/temp_dir.hpp"

namespace fs_accumulator_test {

// The test PKI (see make_test_pki.sh), made once per process in a temporary directory.
const std::string& test_pki_dir();
std::string pki(const std::string& relative);  // test_pki_dir() + "/" + relative

struct AccumulatorOptions {
    bool tls = false;
    std::string server_cert = "server/cert.pem";  // relative to the PKI directory
    std::string server_key = "server/key.pem";
    bool require_client_cert = true;
    std::string client_ca = "ca/ca-cert.pem";
    // The scenario file's JSON (answers per path), empty for the defaults.
    std::string scenario;
    std::string permit;  // empty for the server's default
    std::string bind = "127.0.0.1";  // the address it listens on; "::1" for IPv6

    AccumulatorOptions& with_tls(bool on = true) { tls = on; return *this; }
    AccumulatorOptions& with_server(std::string cert, std::string key) {
        server_cert = std::move(cert);
        server_key = std::move(key);
        return *this;
    }
    AccumulatorOptions& with_scenario(std::string json) { scenario = std::move(json); return *this; }
    AccumulatorOptions& with_permit(std::string p) { permit = std::move(p); return *this; }
    AccumulatorOptions& with_bind(std::string address) { bind = std::move(address); return *this; }
};

class TestAccumulator {
public:
    explicit TestAccumulator(const AccumulatorOptions& options = {});
    ~TestAccumulator();
    TestAccumulator(const TestAccumulator&) = delete;
    TestAccumulator& operator=(const TestAccumulator&) = delete;

    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:<port>" or "https://127.0.0.1:<port>" (the bound address, in brackets for IPv6).
    std::string base_url() const;
    // The recorded requests, in arrival order; those recorded after the mark `since` (record_mark()) when given.
    std::vector<nlohmann::json> requests(std::size_t since = 0) const;
    // How far the record goes now (its lines, read without parsing them).
    std::size_t record_mark() const;
    // The recorded events (connections, failed handshakes).
    std::vector<nlohmann::json> events() const;

    static const char* default_permit() { return "6fa459ea-ee8a-3ca4-894e-db77e160355e"; }

private:
    std::vector<nlohmann::json> lines(std::size_t from = 0) const;
    test_support::TempDir dir_{"accumulator-test-"};
    bool tls_ = false;
    std::string bind_;
    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
};

// A local port on which nothing listens (bound, then released).
std::uint16_t closed_port();

}  // namespace fs_accumulator_test
