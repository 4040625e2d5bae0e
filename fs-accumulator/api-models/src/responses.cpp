/*
 * Turns accumulator response bodies into response models with a SAX reader over nlohmann::json
 * that keeps no document, only the state needed for the one value it wants. Each from_json builds
 * a reader and hands the body to run. run refuses a byte-order mark and parses strictly, so
 * nothing may follow the value. from_json then turns the reader's first recorded message, or a
 * fallback, into a ResponseReadError. UnitReader takes only a top-level null; RegisterReader takes
 * an object with one scan_permit key or a one-element array, and passes the permit string to
 * parse_uuid_any_form.
 */
#include "api_models/responses.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <new>
#include <optional>

#include "api_models/uuid_text.hpp"

namespace api_models {

namespace {

using json = nlohmann::json;

// A strict, event-driven reader: it keeps no document, only the state of the one value it wants.
// Each handler returns false to stop at the first problem, leaving the message in `error`.
class ReaderBase : public nlohmann::json_sax<json> {
public:
    explicit ReaderBase(std::string expected) : expected_(std::move(expected)) {}

    // The first problem met. Later fail calls leave it alone, so the message names the earliest
    // cause.
    std::optional<std::string> error;

    // Called by the parser on malformed text; returning false ends the parse.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
        if (!error) {
            std::string what = ex.what();
            // "[json.exception.parse_error.101] parse error at line 1, column 1: ..." -> the part after "] "
            const auto bracket = what.find("] ");
            error = bracket == std::string::npos ? what : what.substr(bracket + 2);
        }
        return false;
    }

protected:
    bool fail(std::string message) {
        if (!error) error = std::move(message);
        return false;
    }
    bool invalid_type(std::string_view what) {
        return fail("invalid type: " + std::string(what) + ", expected " + expected_);
    }
    bool enter() {
        // Depth counts the open containers, so a body opening 129 nested arrays fails on the
        // 129th, before any of them closes.
        if (++depth_ > kMaxResponseNesting) return fail("recursion limit exceeded");
        return true;
    }
    void leave() { --depth_; }
    int depth() const { return depth_; }
    const std::string& expected() const { return expected_; }

private:
    std::string expected_;
    int depth_ = 0;
};

class UnitReader final : public ReaderBase {
public:
    using ReaderBase::ReaderBase;
    bool seen_null = false;

    bool null() override {
        seen_null = true;
        return true;
    }
    bool boolean(bool) override { return invalid_type("boolean"); }
    bool number_integer(number_integer_t) override { return invalid_type("integer"); }
    bool number_unsigned(number_unsigned_t) override { return invalid_type("integer"); }
    bool number_float(number_float_t, const string_t&) override { return invalid_type("floating point"); }
    bool string(string_t&) override { return invalid_type("string"); }
    bool binary(binary_t&) override { return invalid_type("binary"); }
    bool start_object(std::size_t) override { return invalid_type("map"); }
    // Reachable only after start_object or start_array, which have already failed and stopped the
    // parse, so no message is needed.
    bool key(string_t&) override { return false; }
    bool end_object() override { return false; }
    bool start_array(std::size_t) override { return invalid_type("sequence"); }
    bool end_array() override { return false; }
};

class RegisterReader final : public ReaderBase {
public:
    RegisterReader() : ReaderBase("struct RegisterNewScanResponse") {}
    // Set only from a string at depth 1 in the permit position. complete is set when the top-level
    // container closes with its rule kept.
    std::optional<model_types::Uuid> permit;
    bool complete = false;

    bool null() override { return scalar("null"); }
    bool boolean(bool) override { return scalar("boolean"); }
    bool number_integer(number_integer_t) override { return scalar("integer"); }
    bool number_unsigned(number_unsigned_t) override { return scalar("integer"); }
    bool number_float(number_float_t v, const string_t&) override {
        // Checked before the position is looked at, so a non-finite number fails the body even
        // inside a skipped field.
        if (!std::isfinite(v)) return fail("number out of range");
        return scalar("floating point");
    }
    bool binary(binary_t&) override { return scalar("binary"); }
    bool string(string_t& s) override {
        // A top-level string is neither accepted shape. Strings below depth 1, or under other
        // keys, are skipped.
        if (depth() == 0) return invalid_type("string");
        if (!at_permit()) return true;
        want_permit_ = false;
        auto uuid = parse_uuid_any_form(s);
        if (!uuid) return fail(uuid.error());
        permit = *uuid;
        return true;
    }
    bool start_object(std::size_t) override {
        // A container where the permit belongs fails. The top-level container fixes the shape
        // before enter raises depth to 1.
        if (at_permit()) return fail("invalid type: map, expected a UUID string");
        if (depth() == 0) shape_ = Shape::Object;
        return enter();
    }
    bool key(string_t& k) override {
        // Only keys of the top-level object count; a scan_permit key inside a nested object, at
        // depth 2, is skipped like any other.
        if (depth() == 1 && shape_ == Shape::Object && k == "scan_permit") {
            if (seen_permit_key_) return fail("duplicate field `scan_permit`");
            seen_permit_key_ = true;
            want_permit_ = true;
        }
        return true;
    }
    bool end_object() override {
        // leave runs first, so depth 0 here means the top-level object has just closed.
        leave();
        if (depth() == 0) {
            if (!seen_permit_key_) return fail("missing field `scan_permit`");
            complete = true;
        }
        return true;
    }
    bool start_array(std::size_t) override {
        if (at_permit()) return fail("invalid type: sequence, expected a UUID string");
        if (depth() == 0) {
            shape_ = Shape::Array;
        }
        return enter();
    }
    bool end_array() override {
        leave();
        if (depth() == 0) {
            // Example: [] closes with elements_ 0 and fails, while a one-string array closes with
            // 1 and completes.
            if (elements_ == 0) return fail("invalid length 0, expected " + expected() + " with 1 element");
            complete = true;
        }
        return true;
    }

private:
    enum class Shape { None, Object, Array };

    // True when the value now starting is the permit. In the array form every element at depth 1
    // counts, and a second one is an error.
    bool at_permit() {
        // Every value starting at depth 1 in the array form passes through here once, from string,
        // scalar, start_object or start_array, so elements_ counts them all.
        if (shape_ == Shape::Array && depth() == 1) {
            ++elements_;
            if (elements_ > 1) {
                // The message is recorded but true is returned, so the caller treats the value as
                // the permit. run's final check of error still fails the body.
                fail("trailing elements, expected " + expected() + " with 1 element");
                return true;
            }
            want_permit_ = true;
        }
        return depth() == 1 && want_permit_;
    }
    bool scalar(std::string_view what) {
        if (depth() == 0) return invalid_type(what);
        if (at_permit()) {
            // A trailing element has already recorded its own message; stop without replacing it.
            if (error) return false;
            return fail("invalid type: " + std::string(what) + ", expected a UUID string");
        }
        return true;
    }

    Shape shape_ = Shape::None;
    bool seen_permit_key_ = false;
    // Set by the scan_permit key or by a depth-1 array element, and cleared when the permit string
    // arrives.
    bool want_permit_ = false;
    int elements_ = 0;
};

template <class Reader>
bool run(std::string_view body, Reader& reader) {
    // The only bytes allowed around the value are JSON white space; the reader would skip a byte-order
    // mark silently, so refuse one here.
    if (body.starts_with("\xEF\xBB\xBF")) {
        reader.error = "expected value at line 1 column 1";
        return false;
    }
    try {
        // The true argument makes the parse strict, so text after the value is an error. The error
        // check also fails bodies where a handler recorded a message but returned true.
        return json::sax_parse(body.begin(), body.end(), &reader, json::input_format_t::json, true) &&
               !reader.error;
    } catch (const std::bad_alloc&) {
        throw;  // memory, not the answer: the caller reads it again once memory has come back
    } catch (const std::exception& e) {
        // Other exceptions become the message, unless a handler recorded one first.
        if (!reader.error) reader.error = e.what();
        return false;
    }
}

ResponseReadError make_error(std::string message) { return ResponseReadError{std::move(message)}; }

template <class Unit>
std::expected<Unit, ResponseReadError> read_unit(std::string_view body, const char* name) {
    UnitReader reader(std::string("unit struct ") + name);
    // A body that parsed without a null falls back to a generic message.
    if (!run(body, reader) || !reader.seen_null) {
        return std::unexpected(make_error(reader.error.value_or("expected value")));
    }
    return Unit{};
}

}  // namespace

std::expected<RegisterNewScanResponse, ResponseReadError> RegisterNewScanResponse::from_json(std::string_view body) {
    RegisterReader reader;
    if (!run(body, reader)) return std::unexpected(make_error(reader.error.value_or("expected value")));
    // Without complete or a permit, the missing-field message is the fallback.
    if (!reader.complete || !reader.permit) {
        return std::unexpected(make_error(reader.error.value_or("missing field `scan_permit`")));
    }
    return RegisterNewScanResponse{*reader.permit};
}

std::expected<AccumulateMetadataResponse, ResponseReadError> AccumulateMetadataResponse::from_json(
    std::string_view body) {
    return read_unit<AccumulateMetadataResponse>(body, "AccumulateMetadataResponse");
}

std::expected<ReportScanCompletedResponse, ResponseReadError> ReportScanCompletedResponse::from_json(
    std::string_view body) {
    return read_unit<ReportScanCompletedResponse>(body, "ReportScanCompletedResponse");
}

}  // namespace api_models
