/*
 * Checks how the three request models leave the client. Each must serialize to compact JSON with
 * its keys in protocol order and dump in its structure form, and each must be bound to its
 * endpoint path. A model that has no JSON form must leave the output buffer as it found it.
 */
#include "api_models/api.hpp"

#include <gtest/gtest.h>

#include "model_types/dump.hpp"
#include "model_types/json.hpp"
#include "sample_objects.hpp"

using namespace api_models;

namespace {
// Takes the parse result's value without a check; every text passed here is a well-formed UUID.
model_types::Uuid uuid(const char* text) { return *model_types::Uuid::parse(text); }
constexpr const char* kGroup = "0b8f1c2e-4a5b-4c6d-8e7f-0123456789ab";
constexpr const char* kPermit = "6fa459ea-ee8a-3ca4-894e-db77e160355e";
}  // namespace

TEST(Requests, BodiesAreCompactWithKeysInProtocolOrder) {
    const RegisterNewScanRequest reg{uuid(kGroup), fs_accumulator_test::sample_host()};
    // The expected text has no spaces and keeps the keys in declared order. It also shows the
    // quote and backslash inside the hostname escaped as \" and \\.
    EXPECT_EQ(model_types::to_json_string(reg).value_or("<failed>"),
              R"({"agent_group_id":"0b8f1c2e-4a5b-4c6d-8e7f-0123456789ab","agent_host_info":{"id":"m1","hostname":"h\"x\\","ips":["10.0.0.5","fe80::1"],"os_string":"Debian 12"}})");

    // The permit is given in upper case on purpose: the expected JSON below has it in lower case,
    // so serialization writes the canonical form whatever case was parsed.
    const AccumulateMetadataRequest acc{uuid("6FA459EA-EE8A-3CA4-894E-DB77E160355E"),
                                        fs_accumulator_test::key_file_object("/k")};
    // The scanned object serializes as its variant tag ("Filesystem") wrapping its fields, and an
    // absent permission set is written as null rather than left out.
    EXPECT_EQ(model_types::to_json_string(acc).value_or("<failed>"),
              R"({"scan_permit":"6fa459ea-ee8a-3ca4-894e-db77e160355e","scanned_object":{"Filesystem":{"file_info":{"file_path":"/k","file_size":16,"file_permissions":null,"modification_unix_millis":1700000000123},"metadata":{"symmetric_key":{"algorithm":{"aes":{"size":128,"mode":"Cbc"}},"encryption":"unencrypted"}}}}})");

    EXPECT_EQ(model_types::to_json_string(ReportScanCompletedRequest{uuid(kPermit)}).value_or("<failed>"),
              R"({"scan_permit":"6fa459ea-ee8a-3ca4-894e-db77e160355e"})");

    // Each request type is tied at compile time to its path under /v1.
    EXPECT_EQ(Endpoint<RegisterNewScanRequest>::path, "/v1/register_new_scan");
    EXPECT_EQ(Endpoint<AccumulateMetadataRequest>::path, "/v1/accumulate_metadata");
    EXPECT_EQ(Endpoint<ReportScanCompletedRequest>::path, "/v1/report_scan_completed");
}

// In a dump a UUID appears bare while strings are quoted and escaped.
TEST(Requests, DumpShowsUuidsUnquotedAndNestedModelsInTheirOwnForm) {
    const RegisterNewScanRequest reg{uuid(kGroup), fs_accumulator_test::sample_host()};
    EXPECT_EQ(model_types::dump(reg),
              R"(RegisterNewScanRequest { agent_group_id: 0b8f1c2e-4a5b-4c6d-8e7f-0123456789ab, agent_host_info: HostInfo { id: "m1", hostname: "h\"x\\", ips: ["10.0.0.5", "fe80::1"], os_string: "Debian 12" } })");
    const auto object = fs_accumulator_test::key_file_object("/k");
    // The expected text is built from dump(object), so this checks that a nested model keeps its
    // own dump form rather than spelling that form out again.
    EXPECT_EQ(model_types::dump(AccumulateMetadataRequest{uuid(kPermit), object}),
              "AccumulateMetadataRequest { scan_permit: 6fa459ea-ee8a-3ca4-894e-db77e160355e, scanned_object: " +
                  model_types::dump(object) + " }");
    EXPECT_EQ(model_types::dump(ReportScanCompletedRequest{uuid(kPermit)}),
              "ReportScanCompletedRequest { scan_permit: 6fa459ea-ee8a-3ca4-894e-db77e160355e }");
}

TEST(Requests, AnObjectWithoutAJsonFormLeavesTheBufferUntouched) {
    std::string buffer = "kept";
    // unwritable_object gives a request that has no JSON form, so to_json must fail.
    auto r = model_types::to_json(
        AccumulateMetadataRequest{uuid(kPermit), fs_accumulator_test::unwritable_object("/log")}, buffer);
    EXPECT_FALSE(r.has_value());
    // The buffer still holds its earlier contents: nothing half-written is left in it.
    EXPECT_EQ(buffer, "kept");
}
