#pragma once
// The process-wide HTTP(S) client of the accumulator service, a thin wrapper around one libcurl handle.
//
// One handle serves every request, so the connection it opens is kept alive and reused. Redirects are
// never followed, no proxy is ever used (whatever the environment says), and with TLS the configured CA
// is the only trust anchor: no system or built-in roots are loaded, in any build.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "model_types/allocation_functions.hpp"
#include "model_types/reflect.hpp"

namespace fs_accumulator_client_lib::http {

// A failure of the transport as libcurl reports it: its result code, the code's description and the
// detailed text of the failed transfer (empty when libcurl gave none). Dumps as
//   TransportError { code: 7, description: "Couldn't connect to server", detail: "Failed to connect ..." }
struct TransportError {
    int code = 0;
    std::string description;
    std::string detail;
    DM_RECORD(TransportError, code, description, detail);
};

// What came back for a request whose response head arrived: the final status, the raw value of its
// "content-type" header (empty when there was none), and the body, or the failure that cut reading it.
struct HttpExchange {
    std::uint16_t status = 0;
    std::string content_type;
    std::expected<std::string, TransportError> body;
};

// The settings the client is built with. The defaults are those of the scanner; tests shorten them.
struct HttpClientSettings {
    long connect_timeout_seconds = 300;
    // The longest wait for more data of a response (no limit on the whole request).
    long read_timeout_seconds = 300;
    // An idle pooled connection is closed after this many seconds.
    long idle_connection_max_age_seconds = 300;
    long max_idle_connections = 1;
    long tcp_keepalive_idle_seconds = 300;
    // A response body larger than this is not read to its end: reading it fails.
    std::size_t max_response_body_bytes = std::size_t{64} * 1024 * 1024;
};

// TLS material checked and prepared when the client is built.
struct TlsMaterial;

// A request body handed out in pieces as it is sent, so that it need not stand whole in memory.
class BodySource {
public:
    // The length of the whole body, known before anything is sent.
    virtual std::size_t size() const = 0;
    // The next piece, valid until the next call; empty once the whole body has been handed out. It may throw
    // std::bad_alloc.
    virtual std::string_view next() = 0;

protected:
    ~BodySource() = default;
};

class HttpClient {
public:
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // POSTs a JSON body to the URL and waits for the whole response. Four headers go out, all named in lower
    // case: host, content-length, content-type (application/json) and user-agent (fs-accumulator-client-lib). Fails with a TransportError when no
    // response head arrived (connection, TLS, time-out), or when a libcurl call failed (the call's own failure,
    // with the call named in its detail); a failure while reading the body after the head is reported inside the
    // exchange. Memory that runs out anywhere in the request, libcurl's own included (CURLE_OUT_OF_MEMORY, or an
    // allocation libcurl made that failed), is std::bad_alloc, thrown once the transfer has been given up and
    // nothing of it is left pointing into the call. Safe to call from several threads: requests go out one at a time.
    std::expected<HttpExchange, TransportError> post_json(const std::string& url, std::string_view body) const;
    // The same with a body made as it is sent. A body that ends before its size, or goes on past it, fails the
    // request as the transport's failure; a piece that memory runs out for ends it, and so does memory that runs
    // out while the answer's head or body is kept: std::bad_alloc is thrown once the transfer has been given up.
    std::expected<HttpExchange, TransportError> post_json(const std::string& url, BodySource& body) const;

    bool uses_tls() const;

    // Use build_http_client() or get_http_client().
    struct Private;
    explicit HttpClient(std::unique_ptr<Private> impl);

private:
    std::unique_ptr<Private> impl_;
};

// The value of the host header of a request to `url`, written as libcurl writes its own: the URL's host
// (an IPv6 address in brackets without its zone, a name in its ASCII form), then ":" and the port unless
// the port is the scheme's default ("http://[::1]:8080/v1" gives "[::1]:8080", "https://h:443" gives "h").
// nullopt when libcurl cannot parse the URL; the request then goes out with libcurl's own, and fails there.
// Memory that runs out is std::bad_alloc, never a URL that doesn't parse.
std::optional<std::string> host_header_value(const std::string& url);

// libcurl allocates with `functions` from its process-wide set-up on (with the C library's when this is never
// called): the program gives its counted ones, so that libcurl's memory counts with the program's and an
// allocation libcurl could not make is memory that ran out. `other_failures`, when given, counts the allocations
// that failed on the calling thread outside libcurl's functions (OpenSSL's, which reading the TLS material and a
// TLS transfer make): a libcurl call, or a read of the TLS material, that fails while that count grows failed for
// want of memory too. Taken only before libcurl's set-up, which the first client built makes; false afterwards,
// which leaves everything as it was.
bool use_allocation_functions(model_types::AllocationFunctions functions,
                              std::uint64_t (*other_failures)() = nullptr);

// Builds a new client, not shared with anyone; the first one built sets libcurl up for the process. With use_tls
// the two PEM files are read and checked first; a failure is the text that says why ("reading CA failed: ...",
// "parsing CA failed: ...", "reading client identity failed: ...", "parsing client identity failed: ...", or the
// structure dump of libcurl's failed set-up or option), and memory that runs out is std::bad_alloc. Either leaves
// nothing set up that a later call would not do again.
std::expected<std::shared_ptr<HttpClient>, std::string> build_http_client(const HttpClientSettings& settings,
                                                                         bool use_tls,
                                                                         std::string_view ca_pem_path,
                                                                         std::string_view identity_pem_path);

}  // namespace fs_accumulator_client_lib::http

namespace fs_accumulator_client_lib::client {

// The process-wide client, built on the first successful call and shared afterwards: once a client is
// held, every call returns a handle to it and ignores its own arguments. A failed build leaves nothing
// held, so a later call tries again with its own arguments. Concurrent first callers build one client.
std::expected<std::shared_ptr<http::HttpClient>, std::string> get_http_client(bool use_tls,
                                                                             std::string_view ca_pem_path,
                                                                             std::string_view identity_pem_path);

}  // namespace fs_accumulator_client_lib::client
