// SPDX-License-Identifier: GPL-3.0-or-later
// The signer against tests/fixtures' reference, which runs on the Linux side.
#include "cloud/request_signing.h"

#include <gtest/gtest.h>

#include <cpprest/http_msg.h>
#include <cpprest/json.h>

#include <vector>

#include "cloud/rest_helpers.h"
#include "tests/cloud/signing_fixture.h"
#include "tests/support/python_fixture.h"

namespace {

using namespace signingtest;

struct reference_case_t {
  std::string name;
  std::string method;
  std::string uri;  // path and query, encoded as the clients encode them
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string token;
};

TEST(RequestSigning, AgreesWithTheReferenceSigner) {
  const std::string key = "/bucket/" + amazon_rest::UriEncode("dir/a b+c\xC3\xA9.bin", false);
  const std::vector<reference_case_t> cases = {
      {"bare uploads", "POST", key + "?uploads", {{"Host", "bucket.s3.amazonaws.com"}}, "", ""},
      {"listing query", "GET", "/bucket?max-keys=1&list-type=2&prefix=", {{"Host", "s3.amazonaws.com"}}, "", ""},
      {"security token", "HEAD", key, {{"Host", "s3.amazonaws.com"}}, "", "FwoGZXIvYXdzEXAMPLETOKEN/+="},
      {"slash in a query value",
       "GET",
       "/bucket?prefix=" + amazon_rest::UriEncode("a/b c", true) + "&delimiter=" + amazon_rest::UriEncode("/", true),
       {{"Host", "s3.amazonaws.com"}},
       "",
       ""},
      {"content md5 and body",
       "PUT",
       key + "?partNumber=2&uploadId=" + amazon_rest::UriEncode("u+p/x", true),
       {{"Host", "s3.amazonaws.com"},
        {"Content-MD5", amazon_rest::ToHex(amazon_rest::CalcMd5("part-data", 9))},
        {"x-amz-meta-Owner", "  padded at the ends  "}},
       "part-data",
       ""},
  };
  web::json::value input = web::json::value::array();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    web::json::value entry;
    entry["method"] = web::json::value::string(c.method);
    entry["url"] = web::json::value::string("http://" + c.headers.front().second + c.uri);
    web::json::value headers = web::json::value::array();
    for (std::size_t h = 0; h < c.headers.size(); ++h) {
      headers[h][0] = web::json::value::string(c.headers[h].first);
      headers[h][1] = web::json::value::string(c.headers[h].second);
    }
    entry["headers"] = headers;
    entry["body"] = web::json::value::string(c.body);
    entry["token"] = web::json::value::string(c.token);
    entry["access"] = web::json::value::string(kAccessKey);
    entry["secret"] = web::json::value::string(kSecretKey);
    entry["region"] = web::json::value::string("eu-central-1");
    entry["service"] = web::json::value::string("s3");
    entry["time"] = web::json::value::number(static_cast<std::int64_t>(k20130524 + 86400 * 400 + 3723));
    input[i] = entry;
  }
  const std::string output = testsupport::run_python_fixture("cloud/sigv4_reference.py", input.serialize());
  ASSERT_FALSE(output.empty());
  const auto reference = web::json::value::parse(output);
  ASSERT_EQ(reference.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    auto signer = Signer(k20130524 + 86400 * 400 + 3723, c.token, "eu-central-1");
    auto request = Request(c.method, c.uri, c.headers);
    const std::string payloadHash = c.body.empty() ? "" : amazon_rest::ToHex(amazon_rest::CalcSha256(c.body));
    signer.Sign(request, payloadHash).get();
    EXPECT_EQ(CanonicalOfSigned(request, payloadHash), reference.at(i).at("canonical").as_string());
    EXPECT_EQ(SignatureOf(Authorization(request)), reference.at(i).at("signature").as_string());
  }
}

}  // namespace
