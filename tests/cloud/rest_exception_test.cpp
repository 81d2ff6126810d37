// SPDX-License-Identifier: GPL-3.0-or-later
#include "cloud/rest_exception.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/exc/rethrow.h"

namespace {

using amazon_rest::CAmazonRestApiException;

struct user_line_case_t {
  const char* name;
  CAmazonRestApiException error;
  std::string userLine;
};

class RestExceptionLine : public testing::TestWithParam<user_line_case_t> {};

TEST_P(RestExceptionLine, ShowsMessageOrCodeWithTheStatus) {
  EXPECT_EQ(GetParam().error.get_first_msg(), GetParam().userLine);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RestExceptionLine,
    testing::Values(user_line_case_t{"MessageWins",
                                     CAmazonRestApiException(404, "S3 error: gone\nCode: NoSuchKey", "", "NoSuchKey",
                                                             false),
                                     "Amazon REST error: 'S3 error: gone\nCode: NoSuchKey', error code: 404"},
                    user_line_case_t{"CodeWithoutMessage", CAmazonRestApiException(503, "", "", "SlowDown", false),
                                     "Unspecified Amazon REST error: 'SlowDown', status code: 503"},
                    user_line_case_t{"NothingButStatus", CAmazonRestApiException(500, "", false),
                                     "Unspecified Amazon REST error: '', status code: 500"},
                    user_line_case_t{"GlacierFormHasNoCode", CAmazonRestApiException(400, "", "Type: Client", true),
                                     "Unspecified Amazon REST error: '', status code: 400"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RestException, DetailsAreATraceLineHiddenFromUsers) {
  const CAmazonRestApiException withDetails(404, "m", "Request ID: 1\nOther: x", "NoSuchKey", false);
  EXPECT_EQ(std::string(withDetails.what()), "Amazon REST error: 'm', error code: 404\n--tr:Request ID: 1\nOther: x");
  EXPECT_EQ(exc::get_user_text(withDetails).find("Request ID"), std::string::npos);
  EXPECT_EQ(withDetails.GetErrorCode(), "NoSuchKey");
  EXPECT_EQ(withDetails.GetStatusCode(), 404);
  const CAmazonRestApiException without(404, "m", "", "NoSuchKey", false);
  EXPECT_EQ(without.get_lines().size(), 1u);
}

TEST(RestException, CloneRethrownOnAnotherThreadKeepsTypeAndFields) {
  std::shared_ptr<exc::exc_base_t> clone;
  try {
    throw CAmazonRestApiException(403, "denied", "Request ID: 7", "AccessDenied", true);
  } catch (const exc::exc_base_t& e) {
    clone = e.clone();
  }
  bool caught = false;
  std::thread([&] {
    try {
      clone->rethrow();
    } catch (const CAmazonRestApiException& e) {
      caught = true;
      EXPECT_EQ(e.GetStatusCode(), 403);
      EXPECT_EQ(e.GetErrorCode(), "AccessDenied");
      EXPECT_TRUE(e.IsAccessDenied());
      EXPECT_EQ(e.get_first_msg(), "Amazon REST error: 'denied', error code: 403");
    } catch (...) {
    }
  }).join();
  EXPECT_TRUE(caught);
}

}  // namespace
