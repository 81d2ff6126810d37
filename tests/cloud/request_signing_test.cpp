// SPDX-License-Identifier: GPL-3.0-or-later
#include "cloud/request_signing.h"

#include <gtest/gtest.h>

#include <cpprest/http_msg.h>
#include <cpprest/json.h>

#include <vector>

#include "cloud/rest_helpers.h"
#include "tests/cloud/signing_fixture.h"

namespace {

using namespace signingtest;

TEST(RequestSigning, PublishedGetObjectExample) {
  auto signer = Signer(k20130524);
  auto request = Request("GET", "/test.txt", {{"Host", "examplebucket.s3.amazonaws.com"}, {"Range", "bytes=0-9"}});
  signer.Sign(request, "").get();
  EXPECT_EQ(Authorization(request),
            "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request,"
            "SignedHeaders=host;range;x-amz-content-sha256;x-amz-date,"
            "Signature=f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41");
  EXPECT_EQ(amazon_rest::FromLibText(request.headers().find(U("x-amz-date"))->second), "20130524T000000Z");
  EXPECT_EQ(amazon_rest::FromLibText(request.headers().find(U("x-amz-content-sha256"))->second),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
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
  EXPECT_EQ(amazon_rest::FromLibText(request.headers().find(U("x-amz-security-token"))->second), "tok");
  EXPECT_NE(Authorization(request).find("SignedHeaders=host;x-amz-content-sha256;x-amz-date;x-amz-security-token,"),
            std::string::npos);
  auto without = Signer(k20130524);
  auto plain = Request("GET", "/", {{"Host", "h"}});
  without.Sign(plain, "").get();
  EXPECT_FALSE(plain.headers().has(U("x-amz-security-token")));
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
