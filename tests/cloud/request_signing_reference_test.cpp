// SPDX-License-Identifier: GPL-3.0-or-later
// The signer against tests/fixtures' reference, which runs on the Linux side:
// at once in the Linux build, in a step after the tests for the Windows
// build, whose requests hold UTF-16 texts signed as UTF-8.
#include "cloud/request_signing.h"

#include <gtest/gtest.h>

#include <cpprest/http_msg.h>
#include <cpprest/json.h>

#include <vector>

#include "cloud/rest_helpers.h"
#include "tests/cloud/signing_fixture.h"
#include "tests/support/fixture_oracle.h"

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
      {"non-ascii key and metadata value",
       "PUT",
       "/bucket/" + amazon_rest::UriEncode("caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC.bin", false),
       {{"Host", "s3.amazonaws.com"}, {"x-amz-meta-note", "caf\xC3\xA9 \xE6\x97\xA5"}},
       "",
       ""},
  };
  using amazon_rest::ToLibText;
  web::json::value input = web::json::value::array();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    web::json::value entry;
    entry[U("method")] = web::json::value::string(ToLibText(c.method));
    entry[U("url")] = web::json::value::string(ToLibText("http://" + c.headers.front().second + c.uri));
    web::json::value headers = web::json::value::array();
    for (std::size_t h = 0; h < c.headers.size(); ++h) {
      headers[h][0] = web::json::value::string(ToLibText(c.headers[h].first));
      headers[h][1] = web::json::value::string(ToLibText(c.headers[h].second));
    }
    entry[U("headers")] = headers;
    entry[U("body")] = web::json::value::string(ToLibText(c.body));
    entry[U("token")] = web::json::value::string(ToLibText(c.token));
    entry[U("access")] = web::json::value::string(ToLibText(kAccessKey));
    entry[U("secret")] = web::json::value::string(ToLibText(kSecretKey));
    entry[U("region")] = web::json::value::string(U("eu-central-1"));
    entry[U("service")] = web::json::value::string(U("s3"));
    entry[U("time")] = web::json::value::number(static_cast<std::int64_t>(k20130524 + 86400 * 400 + 3723));
    input[i] = entry;
  }
  // Ours, in the reference's text form: each canonical request, then its signature.
  std::string ours;
  for (const auto& c : cases) {
    auto signer = Signer(k20130524 + 86400 * 400 + 3723, c.token, "eu-central-1");
    auto request = Request(c.method, c.uri, c.headers);
    const std::string payloadHash = c.body.empty() ? "" : amazon_rest::ToHex(amazon_rest::CalcSha256(c.body));
    signer.Sign(request, payloadHash).get();
    ours += CanonicalOfSigned(request, payloadHash) + "\nsignature=" + SignatureOf(Authorization(request)) + "\n";
  }
  testsupport::expect_fixture_writes("cloud", "cloud/sigv4_reference.py", "--text",
                                     amazon_rest::FromLibText(input.serialize()), ours);
}

}  // namespace
