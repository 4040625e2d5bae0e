#include "fs_accumulator_client_lib/client.hpp"

#include <optional>
#include <type_traits>

#include "fs_accumulator_client_lib/charset.hpp"
#include "model_types/dump.hpp"
#include "model_types/json.hpp"
#include "model_types/memory_relief.hpp"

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
    std::string_view next() override {
        const std::string_view piece = pieces_.next();
        handed_out_ += piece.size();
        return piece;
    }
    // Every byte of the body has been handed to the transfer: from then on the accumulator may have the request.
    bool handed_out_whole() const { return handed_out_ >= pieces_.size(); }

private:
    model_types::JsonPieces pieces_;
    std::size_t handed_out_ = 0;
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

    // Memory that runs out once the whole body has been handed out may come after the accumulator took the request:
    // the request must not be made again then, and the caller is told so.
    std::optional<std::expected<http::HttpExchange, http::TransportError>> exchange;
    try {
        exchange.emplace(http->post_json(url, body));
    } catch (const std::bad_alloc&) {
        if (body.handed_out_whole()) throw OutOfMemoryAfterSending();
        throw;
    }

    // What came back, read without changing it, so that memory that runs out while it is read is waited for and it
    // is read once more (never the request sent again).
    const auto outcome = [&]() -> CallResult<Response> {
        const std::expected<http::HttpExchange, http::TransportError>& got = *exchange;
        if (!got) return std::unexpected(failed_before_answer(AnyError::from(got.error())));
        if (got->status >= 200 && got->status <= 299) {
            const std::string message = "Error parsing the response from '" + url + "'";
            if (!got->body) {
                return std::unexpected(
                    types::Error(types::HttpClientError{message, AnyError::from(got->body.error())}));
            }
            auto parsed = Response::from_json(*got->body);
            if (!parsed) {
                return std::unexpected(types::Error(types::HttpClientError{
                    message,
                    AnyError::from(DecodeError{"error decoding response body", AnyError::from(parsed.error())})}));
            }
            return Outcome{typename Outcome::Success{std::move(*parsed)}};
        }
        if (!got->body) {
            return std::unexpected(types::Error(types::HttpClientError{
                "Error retrieving the error response after receiving HTTP status " + std::to_string(got->status) +
                    " from '" + url + "'",
                AnyError::from(got->body.error())}));
        }
        return Outcome{typename Outcome::HttpError{http::decode_body_text(*got->body, got->content_type), got->status}};
    };
    try {
        return model_types::memory_relief::second_try(outcome);
    } catch (const std::bad_alloc&) {
        if (body.handed_out_whole()) throw OutOfMemoryAfterSending();
        throw;
    }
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
    return accumulate_lent_metadata(scan_permit, scanned_object);
}

CallResult<api_models::AccumulateMetadataResponse> FsAccumulatorClient::accumulate_lent_metadata(
    model_types::Uuid scan_permit, fs_scan_models::OnPremAgentScannedObject& scanned_object) const {
    if (auto e = check_permit(scan_permit)) return std::unexpected(std::move(*e));
    api_models::AccumulateMetadataRequest request{scan_permit, std::move(scanned_object)};
    // The object goes back to its lender however the call ends; moving it takes no memory.
    static_assert(std::is_nothrow_move_assignable_v<fs_scan_models::OnPremAgentScannedObject>);
    struct GiveBack {
        fs_scan_models::OnPremAgentScannedObject& lender;
        fs_scan_models::OnPremAgentScannedObject& lent;
        ~GiveBack() { lender = std::move(lent); }
    } give_back{scanned_object, request.scanned_object};
    return send(base_url_, http_client_.get(), "Error sending scanned object metadata: ", request);
}

CallResult<api_models::ReportScanCompletedResponse> FsAccumulatorClient::report_scan_completed(
    model_types::Uuid scan_permit) const {
    if (auto e = check_permit(scan_permit)) return std::unexpected(std::move(*e));
    const api_models::ReportScanCompletedRequest request{scan_permit};
    return send(base_url_, http_client_.get(), "Error reporting scan as completed: ", request);
}

}  // namespace fs_accumulator_client_lib::client
