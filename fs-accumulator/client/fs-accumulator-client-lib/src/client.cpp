#include "fs_accumulator_client_lib/client.hpp"

#include "fs_accumulator_client_lib/charset.hpp"
#include "model_types/dump.hpp"
#include "model_types/json.hpp"

namespace fs_accumulator_client_lib::client {

namespace {

using model_types::AnyError;

// A body whose first list of this many elements or more (the findings of a file of many certificates) is
// written an element at a time as it is sent: it never stands whole in memory beside the record.
constexpr std::size_t kListSentInPieces = 64;

class JsonBody final : public http::BodySource {
public:
    explicit JsonBody(model_types::JsonPieces pieces) : pieces_(std::move(pieces)) {}
    std::size_t size() const override { return pieces_.size(); }
    std::string_view next() override { return pieces_.next(); }

private:
    model_types::JsonPieces pieces_;
};

template <class Request>
CallResult<typename api_models::Endpoint<Request>::Response> send(const std::string& base_url,
                                                                  const http::HttpClient* http,
                                                                  std::string_view prefix, const Request& request) {
    using Response = typename api_models::Endpoint<Request>::Response;
    using Outcome = FsAccumulatorClientResponse<Response>;
    const std::string url = base_url + std::string(api_models::Endpoint<Request>::path);
    auto failed_before_answer = [&](AnyError cause) {
        return types::Error(types::HttpClientError{
            std::string(prefix) + model_types::dump(request) + " ==> '" + url + "'", std::move(cause)});
    };

    if (http == nullptr) return std::unexpected(failed_before_answer(AnyError("no HTTP client")));
    // Every piece of the body is written once before anything is sent, so a body that cannot be written sends
    // nothing.
    auto pieces = model_types::JsonPieces::of(request, kListSentInPieces);
    if (!pieces) return std::unexpected(failed_before_answer(AnyError::from(pieces.error())));
    JsonBody body(std::move(*pieces));

    auto exchange = http->post_json(url, body);
    if (!exchange) return std::unexpected(failed_before_answer(AnyError::from(exchange.error())));

    if (exchange->status >= 200 && exchange->status <= 299) {
        const std::string message = "Error parsing the response from '" + url + "'";
        if (!exchange->body) {
            return std::unexpected(types::Error(types::HttpClientError{message, AnyError::from(exchange->body.error())}));
        }
        auto parsed = Response::from_json(*exchange->body);
        if (!parsed) {
            return std::unexpected(types::Error(types::HttpClientError{
                message, AnyError::from(DecodeError{"error decoding response body", AnyError::from(parsed.error())})}));
        }
        return Outcome{typename Outcome::Success{std::move(*parsed)}};
    }
    if (!exchange->body) {
        return std::unexpected(types::Error(types::HttpClientError{
            "Error retrieving the error response after receiving HTTP status " + std::to_string(exchange->status) +
                " from '" + url + "'",
            AnyError::from(exchange->body.error())}));
    }
    return Outcome{typename Outcome::HttpError{http::decode_body_text(*exchange->body, exchange->content_type),
                                               exchange->status}};
}

}  // namespace

FsAccumulatorClient::FsAccumulatorClient(std::string base_url, std::shared_ptr<http::HttpClient> http_client)
    : base_url_(std::move(base_url)), http_client_(std::move(http_client)) {}

std::optional<model_types::Uuid> FsAccumulatorClient::current_scan_permit() const {
    std::lock_guard guard(permit_lock_);
    return current_scan_permit_;
}

std::optional<types::Error> FsAccumulatorClient::check_permit(const model_types::Uuid& given) const {
    std::lock_guard guard(permit_lock_);
    if (!current_scan_permit_) return types::Error(types::ScanNotRegistered{});
    if (*current_scan_permit_ != given) {
        return types::Error(types::ScanPermitMismatch{*current_scan_permit_, given});
    }
    return std::nullopt;
}

CallResult<api_models::RegisterNewScanResponse> FsAccumulatorClient::register_new_scan(
    model_types::Uuid agent_group_id, fs_scan_models::HostInfo host_info) const {
    {
        std::lock_guard guard(permit_lock_);
        if (current_scan_permit_) {
            return std::unexpected(types::Error(types::ScanAlreadyRegistered{*current_scan_permit_}));
        }
    }
    const api_models::RegisterNewScanRequest request{agent_group_id, std::move(host_info)};
    auto result = send(base_url_, http_client_.get(), "Error registering new scan: ", request);
    if (result && result->is_success()) {
        const auto& success = std::get<typename FsAccumulatorClientResponse<api_models::RegisterNewScanResponse>::Success>(result->v);
        std::lock_guard guard(permit_lock_);
        current_scan_permit_ = success.value.scan_permit;
    }
    return result;
}

CallResult<api_models::AccumulateMetadataResponse> FsAccumulatorClient::accumulate_metadata(
    model_types::Uuid scan_permit, fs_scan_models::OnPremAgentScannedObject scanned_object) const {
    if (auto e = check_permit(scan_permit)) return std::unexpected(std::move(*e));
    const api_models::AccumulateMetadataRequest request{scan_permit, std::move(scanned_object)};
    return send(base_url_, http_client_.get(), "Error sending scanned object metadata: ", request);
}

CallResult<api_models::ReportScanCompletedResponse> FsAccumulatorClient::report_scan_completed(
    model_types::Uuid scan_permit) const {
    if (auto e = check_permit(scan_permit)) return std::unexpected(std::move(*e));
    const api_models::ReportScanCompletedRequest request{scan_permit};
    return send(base_url_, http_client_.get(), "Error reporting scan as completed: ", request);
}

}  // namespace fs_accumulator_client_lib::client
