#include "fs_accumulator_client_lib/http_client.hpp"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model_types/dump.hpp"
#include "tls_material.hpp"

namespace fs_accumulator_client_lib::http {

namespace {

// libcurl's allocations, through the functions the program gave (the C library's until then), counted for the
// calling thread so that a libcurl call that failed can be told to have failed for want of memory, whatever code
// it answered.
model_types::AllocationFunctions libcurl_functions{std::malloc, std::realloc, std::free};
thread_local std::uint64_t t_failed_allocations = 0;
std::uint64_t (*other_failed_allocations)() = nullptr;

// The calling thread's allocations that failed, libcurl's and the others that were said to be counted.
std::uint64_t failed_allocations() {
    return t_failed_allocations + (other_failed_allocations != nullptr ? other_failed_allocations() : 0);
}

void* noted(void* p) noexcept {
    if (p == nullptr) ++t_failed_allocations;
    return p;
}
void* libcurl_malloc(std::size_t size) { return noted(libcurl_functions.allocate(size == 0 ? 1 : size)); }
void libcurl_free(void* p) { libcurl_functions.release(p); }
void* libcurl_realloc(void* p, std::size_t size) {
    if (size == 0) {
        libcurl_functions.release(p);
        return nullptr;
    }
    return noted(libcurl_functions.reallocate(p, size));
}
char* libcurl_strdup(const char* text) {
    const std::size_t n = std::strlen(text) + 1;
    void* p = noted(libcurl_functions.allocate(n));
    if (p != nullptr) std::memcpy(p, text, n);
    return static_cast<char*>(p);
}
void* libcurl_calloc(std::size_t count, std::size_t size) {
    if (size != 0 && count > std::numeric_limits<std::size_t>::max() / size) return noted(nullptr);
    const std::size_t n = count * size == 0 ? 1 : count * size;
    void* p = noted(libcurl_functions.allocate(n));
    if (p != nullptr) std::memset(p, 0, n);
    return p;
}

std::mutex set_up_lock;
bool libcurl_set_up = false;  // under set_up_lock

std::string failure_text(CURLcode rc, std::string detail) {
    return model_types::dump(TransportError{static_cast<int>(rc), curl_easy_strerror(rc), std::move(detail)});
}

// libcurl's process-wide set-up, made once it succeeds; one that failed leaves libcurl as it was, and the next
// call makes it again.
std::expected<void, std::string> set_up_libcurl() {
    std::lock_guard guard(set_up_lock);
    if (libcurl_set_up) return {};
    // TLS writes on a connection the peer closed raise SIGPIPE inside OpenSSL; a scanner must not
    // die of that. Nothing in the program wants SIGPIPE delivered.
    std::signal(SIGPIPE, SIG_IGN);
    const std::uint64_t failed_before = failed_allocations();
    const CURLcode rc = curl_global_init_mem(CURL_GLOBAL_DEFAULT, libcurl_malloc, libcurl_free, libcurl_realloc,
                                             libcurl_strdup, libcurl_calloc);
    if (rc == CURLE_OK) {
        libcurl_set_up = true;
        return {};
    }
    if (rc == CURLE_OUT_OF_MEMORY || failed_allocations() != failed_before) throw std::bad_alloc();
    return std::unexpected(failure_text(rc, "setting up libcurl failed"));
}

// What the result of a libcurl call made since the watch began says: nothing when it succeeded; memory that ran
// out (std::bad_alloc) when it answered CURLE_OUT_OF_MEMORY or an allocation libcurl made for it failed; otherwise
// the call's own failure, named by `what`.
class CallWatch {
public:
    CallWatch() : failed_before_(failed_allocations()) {}
    bool memory_ran_out() const { return failed_allocations() != failed_before_; }
    std::optional<TransportError> failure(CURLcode rc, std::string_view what) const {
        if (rc == CURLE_OK) return std::nullopt;
        if (rc == CURLE_OUT_OF_MEMORY || memory_ran_out()) throw std::bad_alloc();
        return TransportError{static_cast<int>(rc), curl_easy_strerror(rc), std::string(what) + " failed"};
    }
    // The same for the URL API: false when the call failed for another reason than memory.
    bool succeeded(CURLUcode rc) const {
        if (rc == CURLUE_OK) return true;
        if (rc == CURLUE_OUT_OF_MEMORY || memory_ran_out()) throw std::bad_alloc();
        return false;
    }

private:
    std::uint64_t failed_before_;
};

bool starts_with_icase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        const char a = s[i] >= 'A' && s[i] <= 'Z' ? static_cast<char>(s[i] - 'A' + 'a') : s[i];
        if (a != prefix[i]) return false;
    }
    return true;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
        s.remove_suffix(1);
    }
    return s;
}

// What one transfer collects through libcurl's callbacks.
struct ExchangeState {
    long status = 0;
    bool head_complete = false;
    std::string content_type;
    std::string body;
    std::size_t max_body = 0;
    bool body_too_large = false;
    // Read time-out: the longest wait without any byte moving in either direction.
    std::chrono::steady_clock::time_point last_activity = std::chrono::steady_clock::now();
    curl_off_t last_down = 0;
    curl_off_t last_up = 0;
    std::chrono::seconds read_timeout{0};
    bool read_timed_out = false;
    // The request body, handed out by on_read a piece at a time; once any of it went out it is never sent again.
    BodySource* request_body = nullptr;
    std::size_t request_size = 0;
    std::string_view piece;
    std::size_t request_sent = 0;
    bool resend_refused = false;
    bool body_mismatch = false;
    bool body_out_of_memory = false;
    // Memory ran out for the answer's head or body: the transfer was given up (nothing is thrown through libcurl).
    bool answer_out_of_memory = false;
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* st = static_cast<ExchangeState*>(user);
    const std::size_t len = size * count;
    const std::string_view line(data, len);
    st->last_activity = std::chrono::steady_clock::now();
    if (line.starts_with("HTTP/")) {
        // A new status line: an interim (1xx) response or the final one.
        const auto sp = line.find(' ');
        long status = 0;
        if (sp != std::string_view::npos) {
            for (std::size_t i = sp + 1; i < line.size() && i < sp + 4; ++i) {
                if (line[i] < '0' || line[i] > '9') break;
                status = status * 10 + (line[i] - '0');
            }
        }
        st->status = status;
        st->head_complete = false;
        st->content_type.clear();
    } else if (line == "\r\n" || line == "\n") {
        if (st->status >= 200) st->head_complete = true;
    } else if (starts_with_icase(line, "content-type:")) {
        try {
            st->content_type.assign(trim(line.substr(13)));
        } catch (const std::bad_alloc&) {
            st->answer_out_of_memory = true;
            return 0;  // ends the transfer with a write error
        }
    }
    return len;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* st = static_cast<ExchangeState*>(user);
    const std::size_t len = size * count;
    if (st->body.size() + len > st->max_body) {
        st->body_too_large = true;
        return 0;  // ends the transfer with a write error
    }
    try {
        st->body.append(data, len);
    } catch (const std::bad_alloc&) {
        st->answer_out_of_memory = true;
        return 0;
    }
    return len;
}

std::size_t on_read(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto* st = static_cast<ExchangeState*>(user);
    const std::size_t room = std::min(size * count, st->request_size - st->request_sent);
    std::size_t n = 0;
    try {
        while (n < room) {
            if (st->piece.empty()) st->piece = st->request_body->next();
            if (st->piece.empty()) break;
            const std::size_t take = std::min(room - n, st->piece.size());
            std::memcpy(buffer + n, st->piece.data(), take);
            st->piece.remove_prefix(take);
            n += take;
        }
    } catch (const std::bad_alloc&) {
        st->body_out_of_memory = true;
        return CURL_READFUNC_ABORT;
    }
    st->request_sent += n;
    // A body shorter or longer than it said it was: the request can't go out as announced.
    const bool ended = st->request_sent == st->request_size;
    if ((n < room) || (ended && (!st->piece.empty() || !st->request_body->next().empty()))) {
        st->body_mismatch = true;
        return CURL_READFUNC_ABORT;
    }
    return n;
}

// libcurl rewinds the body to send the request again when a reused connection closed without an answer.
// The server may well have received it, so the request is not repeated: the call fails instead.
int on_seek(void* user, curl_off_t offset, int origin) {
    auto* st = static_cast<ExchangeState*>(user);
    if (offset == 0 && origin == SEEK_SET && st->request_sent == 0) return CURL_SEEKFUNC_OK;
    st->resend_refused = true;
    return CURL_SEEKFUNC_FAIL;
}

int on_progress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
    auto* st = static_cast<ExchangeState*>(user);
    const auto now = std::chrono::steady_clock::now();
    if (down != st->last_down || up != st->last_up) {
        st->last_down = down;
        st->last_up = up;
        st->last_activity = now;
        return 0;
    }
    if (now - st->last_activity >= st->read_timeout) {
        st->read_timed_out = true;
        return 1;  // ends the transfer
    }
    return 0;
}

// Installs the trust store: only the configured CA (or nothing, for a client built without TLS), whatever
// libcurl or OpenSSL would load by default.
CURLcode on_ssl_ctx(CURL*, void* ssl_ctx, void* user) {
    auto* ctx = static_cast<SSL_CTX*>(ssl_ctx);
    const auto* ca = static_cast<const X509*>(user);
    X509_STORE* store = X509_STORE_new();
    if (store == nullptr) return CURLE_OUT_OF_MEMORY;
    if (ca != nullptr && X509_STORE_add_cert(store, const_cast<X509*>(ca)) != 1) {
        X509_STORE_free(store);
        ERR_clear_error();
        return CURLE_SSL_CACERT_BADFILE;
    }
    SSL_CTX_set_cert_store(ctx, store);
    if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1) {
        ERR_clear_error();
        return CURLE_SSL_CONNECT_ERROR;
    }
    return CURLE_OK;
}

struct CurlFree {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistFree {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct UrlFree {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// The request's headers, every name in lower case. libcurl would write its own Host and Content-Length
// with capitals. A content-length of our own replaces libcurl's as it stands. A host of our own would be
// rewritten to "Host:", so libcurl's is switched off first ("Host:" with no value, which libcurl finds
// before the next line) and ours then goes out as given. "Accept:" and "Expect:" keep libcurl from adding
// those two. Memory that runs out is std::bad_alloc.
std::unique_ptr<curl_slist, SlistFree> request_headers(const std::optional<std::string>& host,
                                                       std::size_t body_size) {
    std::vector<std::string> lines;
    if (host) {
        lines.emplace_back("Host:");
        lines.push_back("host: " + *host);
    }
    lines.push_back("content-length: " + std::to_string(body_size));
    lines.emplace_back("content-type: application/json");
    lines.emplace_back("user-agent: fs-accumulator-client-lib");
    lines.emplace_back("Accept:");
    lines.emplace_back("Expect:");
    std::unique_ptr<curl_slist, SlistFree> list;
    for (const auto& line : lines) {
        curl_slist* next = curl_slist_append(list.get(), line.c_str());
        if (next == nullptr) throw std::bad_alloc();  // its only failure
        list.release();
        list.reset(next);
    }
    return list;
}

}  // namespace

std::optional<std::string> host_header_value(const std::string& url) {
    const CallWatch watch;
    std::unique_ptr<CURLU, UrlFree> parsed(curl_url());
    if (!parsed) throw std::bad_alloc();  // its only failure
    if (!watch.succeeded(curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0))) return std::nullopt;
    auto part = [&parsed, &watch](CURLUPart which, unsigned int flags) -> std::optional<std::string> {
        char* text = nullptr;
        if (!watch.succeeded(curl_url_get(parsed.get(), which, &text, flags)) || text == nullptr) return std::nullopt;
        const std::unique_ptr<char, decltype(&curl_free)> owned(text, &curl_free);
        return std::string(text);
    };
    // The host as libcurl connects to it: an IPv6 address in brackets without its zone, a name in its
    // ASCII (punycode) form.
    auto host = part(CURLUPART_HOST, CURLU_PUNYCODE);
    auto scheme = part(CURLUPART_SCHEME, 0);
    auto port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!host || !scheme || !port) return std::nullopt;
    const bool default_port = (*scheme == "http" && *port == "80") || (*scheme == "https" && *port == "443");
    return default_port ? *host : *host + ":" + *port;
}

bool use_allocation_functions(model_types::AllocationFunctions functions, std::uint64_t (*other_failures)()) {
    std::lock_guard guard(set_up_lock);
    if (libcurl_set_up) return false;
    libcurl_functions = functions;
    other_failed_allocations = other_failures;
    return true;
}

struct HttpClient::Private {
    std::optional<TlsMaterial> tls;
    std::size_t max_body = 0;
    std::chrono::seconds read_timeout{300};
    // Destroyed before the TLS material it points into.
    std::unique_ptr<CURL, CurlFree> curl;
    mutable std::mutex lock;
    mutable std::array<char, CURL_ERROR_SIZE> error_buffer{};

    ~Private() { curl.reset(); }
};

HttpClient::HttpClient(std::unique_ptr<Private> impl) : impl_(std::move(impl)) {}
HttpClient::~HttpClient() = default;

bool HttpClient::uses_tls() const { return impl_->tls.has_value(); }

namespace {

// A body that stands whole in memory, as one piece.
class WholeBody final : public BodySource {
public:
    explicit WholeBody(std::string_view body) : body_(body) {}
    std::size_t size() const override { return body_.size(); }
    std::string_view next() override { return std::exchange(body_, {}); }

private:
    std::string_view body_;
};

}  // namespace

std::expected<HttpExchange, TransportError> HttpClient::post_json(const std::string& url,
                                                                  std::string_view body) const {
    WholeBody whole(body);
    return post_json(url, whole);
}

std::expected<HttpExchange, TransportError> HttpClient::post_json(const std::string& url, BodySource& body) const {
    const CallWatch watch;
    auto headers = request_headers(host_header_value(url), body.size());
    std::lock_guard guard(impl_->lock);
    CURL* c = impl_->curl.get();
    ExchangeState st;
    // Room for the usual content type, taken before anything is sent.
    st.content_type.reserve(64);
    st.max_body = impl_->max_body;
    st.read_timeout = impl_->read_timeout;
    st.request_body = &body;
    st.request_size = body.size();
    impl_->error_buffer[0] = '\0';
    // Nothing of this transfer outlives it, however the call ends. Setting an option to a pointer takes no memory
    // and can't fail.
    struct TakenBack {
        CURL* c;
        ~TakenBack() {
            for (const CURLoption option : {CURLOPT_HEADERDATA, CURLOPT_WRITEDATA, CURLOPT_XFERINFODATA,
                                            CURLOPT_READDATA, CURLOPT_SEEKDATA, CURLOPT_HTTPHEADER}) {
                (void)curl_easy_setopt(c, option, nullptr);
            }
        }
    } taken_back{c};
#define SET_OPTION(opt, value) \
    if (auto failed = watch.failure(curl_easy_setopt(c, opt, value), "setting " #opt)) return std::unexpected(*failed)
    // libcurl keeps its own copy of the URL: a copy it could not make is memory that ran out, not a request
    // without a URL.
    SET_OPTION(CURLOPT_URL, url.c_str());
    SET_OPTION(CURLOPT_HTTPHEADER, headers.get());
    SET_OPTION(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(st.request_size));
    SET_OPTION(CURLOPT_READDATA, &st);
    SET_OPTION(CURLOPT_SEEKDATA, &st);
    SET_OPTION(CURLOPT_HEADERDATA, &st);
    SET_OPTION(CURLOPT_WRITEDATA, &st);
    SET_OPTION(CURLOPT_XFERINFODATA, &st);
#undef SET_OPTION
    const CURLcode rc = curl_easy_perform(c);
    // Memory that ran out in a callback of ours, or made the transfer fail in libcurl: the transfer is given up. (A
    // transfer that succeeded all the same got over it.)
    if (st.body_out_of_memory || st.answer_out_of_memory ||
        (rc != CURLE_OK && (rc == CURLE_OUT_OF_MEMORY || watch.memory_ran_out()))) {
        throw std::bad_alloc();
    }

    auto error = [&]() {
        TransportError e{static_cast<int>(rc), curl_easy_strerror(rc), std::string(impl_->error_buffer.data())};
        if (st.read_timed_out) {
            e.code = static_cast<int>(CURLE_OPERATION_TIMEDOUT);
            e.description = curl_easy_strerror(CURLE_OPERATION_TIMEDOUT);
            e.detail = "no data received for " + std::to_string(st.read_timeout.count()) + " seconds";
        }
        if (st.resend_refused) {
            e.detail = "the connection closed without an answer after the request was sent; it is not sent again";
        }
        if (st.body_mismatch) {
            e.detail = "the request body was not as long as announced (" + std::to_string(st.request_size) + " bytes)";
        }
        if (st.body_too_large) {
            e.detail = "response body larger than " + std::to_string(impl_->max_body) + " bytes";
        }
        return e;
    };

    if (rc != CURLE_OK && !st.head_complete) return std::unexpected(error());
    long status = st.status;
    if (rc == CURLE_OK) {
        if (auto failed = watch.failure(curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status),
                                        "reading the response code")) {
            return std::unexpected(*failed);
        }
    }
    HttpExchange ex;
    ex.status = static_cast<std::uint16_t>(std::clamp(status, 0L, 999L));
    ex.content_type = std::move(st.content_type);
    if (rc == CURLE_OK) {
        ex.body = std::move(st.body);
    } else {
        ex.body = std::unexpected(error());
    }
    return ex;
}

std::expected<std::shared_ptr<HttpClient>, std::string> build_http_client(const HttpClientSettings& settings,
                                                                         bool use_tls,
                                                                         std::string_view ca_pem_path,
                                                                         std::string_view identity_pem_path) {
    if (auto set_up = set_up_libcurl(); !set_up) return std::unexpected(set_up.error());
    auto impl = std::make_unique<HttpClient::Private>();
    impl->max_body = settings.max_response_body_bytes;
    impl->read_timeout = std::chrono::seconds(settings.read_timeout_seconds);
    if (use_tls) {
        // OpenSSL tells an allocation that failed as a file that doesn't parse.
        const CallWatch watch;
        auto material = load_tls_material(ca_pem_path, identity_pem_path);
        if (!material && watch.memory_ran_out()) throw std::bad_alloc();
        if (!material) return std::unexpected(material.error());
        impl->tls = std::move(*material);
    }

    // A handle libcurl could not make is memory that ran out: libcurl is set up, and making a handle needs nothing
    // else.
    impl->curl.reset(curl_easy_init());
    if (!impl->curl) throw std::bad_alloc();
    CURL* c = impl->curl.get();

    X509* ca = impl->tls ? impl->tls->ca.get() : nullptr;
    curl_blob ca_blob{};
    curl_blob cert_blob{};
    curl_blob key_blob{};
    if (impl->tls) {
        ca_blob = curl_blob{impl->tls->ca_pem.data(), impl->tls->ca_pem.size(), CURL_BLOB_NOCOPY};
        cert_blob = curl_blob{impl->tls->identity_chain_pem.data(), impl->tls->identity_chain_pem.size(),
                              CURL_BLOB_NOCOPY};
        key_blob = curl_blob{const_cast<char*>(impl->tls->identity_key_pem.str().data()),
                             impl->tls->identity_key_pem.str().size(), CURL_BLOB_NOCOPY};
    }

    const CallWatch watch;
#define SET_OPTION(opt, value)                                                                       \
    do {                                                                                             \
        if (auto failed = watch.failure(curl_easy_setopt(c, opt, value), "setting " #opt)) {         \
            return std::unexpected(model_types::dump(*failed));                                      \
        }                                                                                            \
    } while (0)

    SET_OPTION(CURLOPT_NOSIGNAL, 1L);
    SET_OPTION(CURLOPT_ERRORBUFFER, impl->error_buffer.data());
    SET_OPTION(CURLOPT_PROTOCOLS_STR, "http,https");
    SET_OPTION(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    SET_OPTION(CURLOPT_FOLLOWLOCATION, 0L);
    // An empty proxy string switches proxies off, environment variables included.
    SET_OPTION(CURLOPT_PROXY, "");
    SET_OPTION(CURLOPT_NOPROXY, "*");
    SET_OPTION(CURLOPT_POST, 1L);
    SET_OPTION(CURLOPT_POSTFIELDS, static_cast<const char*>(nullptr));
    SET_OPTION(CURLOPT_READFUNCTION, &on_read);
    SET_OPTION(CURLOPT_SEEKFUNCTION, &on_seek);
    SET_OPTION(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    SET_OPTION(CURLOPT_CONNECTTIMEOUT, settings.connect_timeout_seconds);
    SET_OPTION(CURLOPT_TIMEOUT, 0L);
    // The read time-out is kept by the progress callback, called at least once a second.
    SET_OPTION(CURLOPT_NOPROGRESS, 0L);
    SET_OPTION(CURLOPT_XFERINFOFUNCTION, &on_progress);
    SET_OPTION(CURLOPT_MAXAGE_CONN, settings.idle_connection_max_age_seconds);
    SET_OPTION(CURLOPT_MAXCONNECTS, settings.max_idle_connections);
    SET_OPTION(CURLOPT_TCP_KEEPALIVE, 1L);
    SET_OPTION(CURLOPT_TCP_KEEPIDLE, settings.tcp_keepalive_idle_seconds);
    SET_OPTION(CURLOPT_HEADERFUNCTION, &on_header);
    SET_OPTION(CURLOPT_WRITEFUNCTION, &on_body);
    // Trust: the configured CA only; no default bundle file, no default directory, no cached store.
    SET_OPTION(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
    SET_OPTION(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    SET_OPTION(CURLOPT_CA_CACHE_TIMEOUT, 0L);
    SET_OPTION(CURLOPT_SSL_OPTIONS, 0L);
    SET_OPTION(CURLOPT_SSL_VERIFYPEER, 1L);
    SET_OPTION(CURLOPT_SSL_VERIFYHOST, 2L);
    SET_OPTION(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    SET_OPTION(CURLOPT_SSL_CTX_FUNCTION, &on_ssl_ctx);
    SET_OPTION(CURLOPT_SSL_CTX_DATA, static_cast<void*>(ca));
    if (impl->tls) {
        SET_OPTION(CURLOPT_CAINFO_BLOB, &ca_blob);
        SET_OPTION(CURLOPT_SSLCERTTYPE, "PEM");
        SET_OPTION(CURLOPT_SSLCERT_BLOB, &cert_blob);
        SET_OPTION(CURLOPT_SSLKEYTYPE, "PEM");
        SET_OPTION(CURLOPT_SSLKEY_BLOB, &key_blob);
    }
#undef SET_OPTION

    return std::make_shared<HttpClient>(std::move(impl));
}

}  // namespace fs_accumulator_client_lib::http

namespace fs_accumulator_client_lib::client {

namespace {
struct Holder {
    std::mutex lock;
    std::shared_ptr<http::HttpClient> client;
};
Holder& instance() {
    // Made on first use and never destroyed, so no handle outlives it at exit.
    static Holder* holder = new Holder();
    return *holder;
}
}  // namespace

std::expected<std::shared_ptr<http::HttpClient>, std::string> get_http_client(bool use_tls,
                                                                             std::string_view ca_pem_path,
                                                                             std::string_view identity_pem_path) {
    Holder& holder = instance();
    std::lock_guard guard(holder.lock);
    if (holder.client) return holder.client;
    auto built = http::build_http_client(http::HttpClientSettings{}, use_tls, ca_pem_path, identity_pem_path);
    if (!built) return std::unexpected(built.error());
    holder.client = *built;
    return holder.client;
}

}  // namespace fs_accumulator_client_lib::client
