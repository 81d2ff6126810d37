// SPDX-License-Identifier: GPL-3.0-or-later
#include "cloud/request_signing.h"

#include <gtest/gtest.h>

#include <cpprest/http_msg.h>
#include <cpprest/json.h>

#include <vector>

#include "cloud/rest_helpers.h"
#include "tests/support/python_fixture.h"

namespace {

using amazon_rest::CAmazonRestApiAuthPermanent;

constexpr std::time_t k20130524 = 1369353600;  // 2013-05-24 00:00:00 UTC
constexpr const char* kAccessKey = "AKIAIOSFODNN7EXAMPLE";
constexpr const char* kSecretKey = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";

CAmazonRestApiAuthPermanent Signer(std::time_t now, const std::string& token = "",
                                   const std::string& region = "us-east-1") {
  return CAmazonRestApiAuthPermanent(kAccessKey, kSecretKey, token, "https://s3.amazonaws.com", region, "s3",
                                     [now] { return now; });
}

web::http::http_request Request(const std::string& method, const std::string& uri,
                                const std::vector<std::pair<std::string, std::string>>& headers) {
  web::http::http_request request(method);
  request.set_request_uri(web::uri(uri));
  for (const auto& [name, value] : headers) request.headers().add(name, value);
  return request;
}

std::string Authorization(const web::http::http_request& request) {
  return request.headers().find("Authorization")->second;
}

std::string SignatureOf(const std::string& authorization) {
  return authorization.substr(authorization.rfind("Signature=") + 10);
}

// The canonical request of a signed request, as the signer saw it before it
// added "Authorization".
std::string CanonicalOfSigned(const web::http::http_request& signedRequest, const std::string& payloadHash) {
  web::http::http_request copy(signedRequest.method());
  copy.set_request_uri(signedRequest.request_uri());
  copy.headers() = signedRequest.headers();
  copy.headers().remove("Authorization");
  std::string signedHeaders;
  return amazon_rest::MakeCanonicalRequest(copy, payloadHash, signedHeaders);
}

TEST(RequestSigning, PublishedGetObjectExample) {
  auto signer = Signer(k20130524);
  auto request = Request("GET", "/test.txt", {{"Host", "examplebucket.s3.amazonaws.com"}, {"Range", "bytes=0-9"}});
  signer.Sign(request, "").get();
  EXPECT_EQ(Authorization(request),
            "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request,"
            "SignedHeaders=host;range;x-amz-content-sha256;x-amz-date,"
            "Signature=f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41");
  EXPECT_EQ(request.headers().find("x-amz-date")->second, "20130524T000000Z");
  EXPECT_EQ(request.headers().find("x-amz-content-sha256")->second,
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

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

TEST(RequestSigning, CanonicalQueryKeepsOneValueANameAndOrdersByBytes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"uploads", "uploads="},
      {"max-keys=1&list-type=2&prefix=", "list-type=2&max-keys=1&prefix="},
      // A repeated name keeps its last value, where the reference signer would keep both.
      {"a=1&a=2", "a=2"},
      // A bare name empties the value, wherever it stands.
      {"versions&versions=3", "versions="},
      {"b=2&B=1&a%2F=x", "B=1&a%2F=x&b=2"},
      {"key=&&other=1", "key=&other=1"},
  };
  for (const auto& [query, canonical] : cases) EXPECT_EQ(amazon_rest::MakeCanonicalQuery(query), canonical) << query;
}

TEST(RequestSigning, CanonicalRequestKeepsInnerBlanksAndSignsEveryHeaderInByteOrder) {
  auto request = Request("put", "/b/k",
                         {{"x-amz-date", "20130524T000000Z"},
                          {"Host", "h"},
                          {"Content-MD5", "bWQ1"},
                          {"X-Amz-Meta-Note", " two  spaces\t "}});
  std::string signedHeaders;
  const std::string canonical = amazon_rest::MakeCanonicalRequest(request, "", signedHeaders);
  EXPECT_EQ(signedHeaders, "content-md5;host;x-amz-date;x-amz-meta-note");
  EXPECT_EQ(canonical,
            "PUT\n/b/k\n\ncontent-md5:bWQ1\nhost:h\nx-amz-date:20130524T000000Z\nx-amz-meta-note:two  spaces\t\n\n"
            "content-md5;host;x-amz-date;x-amz-meta-note\n"
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(RequestSigning, TokenIsSignedOnlyWhenGiven) {
  auto withToken = Signer(k20130524, "tok");
  auto request = Request("GET", "/", {{"Host", "h"}});
  withToken.Sign(request, "").get();
  EXPECT_EQ(request.headers().find("x-amz-security-token")->second, "tok");
  EXPECT_NE(Authorization(request).find("SignedHeaders=host;x-amz-content-sha256;x-amz-date;x-amz-security-token,"),
            std::string::npos);
  auto without = Signer(k20130524);
  auto plain = Request("GET", "/", {{"Host", "h"}});
  without.Sign(plain, "").get();
  EXPECT_FALSE(plain.headers().has("x-amz-security-token"));
  EXPECT_EQ(Authorization(plain).find("security-token"), std::string::npos);
}

TEST(RequestSigning, SignatureFollowsTheSecondAndTheScopeFollowsTheDate) {
  const auto signAt = [](std::time_t now) {
    auto request = Request("GET", "/k", {{"Host", "h"}});
    Signer(now).Sign(request, "").get();
    return Authorization(request);
  };
  const std::string first = signAt(k20130524 + 5);
  EXPECT_EQ(first, signAt(k20130524 + 5));
  const std::string later = signAt(k20130524 + 6);
  EXPECT_NE(SignatureOf(first), SignatureOf(later));
  EXPECT_NE(later.find("/20130524/"), std::string::npos);
  EXPECT_NE(signAt(k20130524 + 86400).find("/20130525/"), std::string::npos);
  EXPECT_EQ(first.find(' '), first.rfind(' '));
}

}  // namespace
