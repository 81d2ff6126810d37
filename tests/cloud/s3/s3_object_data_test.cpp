// SPDX-License-Identifier: GPL-3.0-or-later
#include "cloud/s3/s3_object_data.h"

#include <gtest/gtest.h>

#include <cpprest/http_msg.h>

#include <string>
#include <utility>

#include "cloud/lib_text.h"
#include "tests/support/exception_text.h"

namespace {

using namespace amazon_rest::s3;
using testsupport::first_msg_or_foreign_of;
using testsupport::kNoException;

using headers_t = std::vector<std::pair<std::string, std::string>>;

web::http::http_response Response(const headers_t& headers) {
  web::http::http_response response(web::http::status_codes::OK);
  for (const auto& [name, value] : headers) response.headers().add(amazon_rest::ToLibText(name), amazon_rest::ToLibText(value));
  return response;
}

// Restore state as "restored|date" or "ongoing|", or the failure's first message.
struct restore_response_case_t {
  const char* name;
  headers_t headers;
  std::string expected;
};

class S3RestoreResponse : public testing::TestWithParam<restore_response_case_t> {};

TEST_P(S3RestoreResponse, OnlyArchivedObjectsCanBeUnrestored) {
  std::string result;
  const std::string failure = first_msg_or_foreign_of([&] {
    const SObjectRestoreStatus status = SObjectRestoreStatus::FromResponse(Response(GetParam().headers));
    result = (status.IsRestored ? "restored|" : "ongoing|") + status.ExpiryDate;
  });
  EXPECT_EQ(failure == kNoException ? result : failure, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, S3RestoreResponse,
    testing::Values(
        restore_response_case_t{"NoHeaders", {}, "restored|"},
        restore_response_case_t{"DeepArchive", {{"x-amz-storage-class", "DEEP_ARCHIVE"}}, "restored|"},
        restore_response_case_t{"OtherClassIgnoresRestoreHeader",
                                {{"x-amz-storage-class", "STANDARD"}, {"x-amz-restore", "ongoing-request=\"true\""}},
                                "restored|"},
        restore_response_case_t{"GlacierWithoutRestore", {{"x-amz-storage-class", "GLACIER"}}, "ongoing|"},
        restore_response_case_t{"GlacierRunning",
                                {{"x-amz-storage-class", "GLACIER"}, {"x-amz-restore", "ongoing-request=\"true\""}},
                                "ongoing|"},
        restore_response_case_t{
            "GlacierRestored",
            {{"x-amz-storage-class", "GLACIER"}, {"x-amz-restore", "ongoing-request=\"false\", expiry-date=\"D1\""}},
            "restored|D1"},
        restore_response_case_t{
            "GlacierDamaged", {{"x-amz-storage-class", "GLACIER"}, {"x-amz-restore", "garbage"}}, "invalid string"}),
    [](const auto& info) { return std::string(info.param.name); });

// Lock information as "none" or "mode|date|hold", or the failure's first message.
struct lock_case_t {
  const char* name;
  headers_t headers;
  std::string expected;
};

class S3LockResponse : public testing::TestWithParam<lock_case_t> {};

TEST_P(S3LockResponse, ReadsModeDateAndLegalHold) {
  std::string result;
  const std::string failure = first_msg_or_foreign_of([&] {
    const std::optional<SObjectLockInfo> lock = SObjectLockInfo::FromResponse(Response(GetParam().headers));
    result = !lock ? "none"
                   : (lock->HasMode ? ToString(lock->Mode) : "-") + "|" + lock->RetainUntilDate + "|" +
                         (lock->LegalHold ? "held" : "free");
  });
  EXPECT_EQ(failure == kNoException ? result : failure, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, S3LockResponse,
    testing::Values(lock_case_t{"NoHeaders", {}, "none"},
                    lock_case_t{"Governance",
                                {{"x-amz-object-lock-mode", "GOVERNANCE"},
                                 {"x-amz-object-lock-retain-until-date", "2030-01-01T00:00:00Z"}},
                                "GOVERNANCE|2030-01-01T00:00:00Z|free"},
                    lock_case_t{"ModeWithoutDate",
                                {{"x-amz-object-lock-mode", "GOVERNANCE"}},
                                "x-amz-object-lock-retain-until-date header not found in response headers"},
                    lock_case_t{
                        "UnknownMode",
                        {{"x-amz-object-lock-mode", "governance"}, {"x-amz-object-lock-retain-until-date", "d"}},
                        "Incorrect EObjectLockMode string value = 'governance'"},
                    lock_case_t{"LegalHoldAlone", {{"x-amz-object-lock-legal-hold", "ON"}}, "-||held"},
                    lock_case_t{"LegalHoldLowerCase", {{"x-amz-object-lock-legal-hold", "on"}}, "-||free"},
                    lock_case_t{"ComplianceAndHold",
                                {{"x-amz-object-lock-mode", "COMPLIANCE"},
                                 {"x-amz-object-lock-retain-until-date", "d"},
                                 {"x-amz-object-lock-legal-hold", "ON"}},
                                "COMPLIANCE|d|held"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(S3ObjectResponse, VersionIdIsEmptyWithoutTheHeader) {
  EXPECT_EQ(GetVersionId(Response({{"x-amz-version-id", "v7"}})), "v7");
  EXPECT_EQ(GetVersionId(Response({})), "");
}

// Chunk state: the size of the data against the object's total, past the offset.
TEST(S3ObjectData, ChunkStateAndDescription) {
  SObjectData data;
  data.Name = "k";
  data.BucketName = "b";
  data.Data.assign(10, 0);
  data.TotalObjectSize = 10;
  EXPECT_TRUE(data.IsDataFull());
  EXPECT_FALSE(data.IsTruncated());

  data.TotalObjectSize = 25;
  data.Offset = 10;
  data.RestoreStatus = {true, "D"};
  data.VersionId = "v";
  EXPECT_TRUE(data.IsTruncated());
  EXPECT_FALSE(data.IsDataFull());
  EXPECT_EQ(data.ToString(),
            "Name: 'k', BucketName: 'b', Size: 10, Offset: 10, TotalObjectSize: 25, IsTruncated: 1, IsDataFull: 0, "
            "IsRestored: 1, ExpiryDate: D, VersionId: v");

  data.Offset = 15;
  EXPECT_FALSE(data.IsTruncated());
}

}  // namespace
