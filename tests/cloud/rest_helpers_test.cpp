// SPDX-License-Identifier: GPL-3.0-or-later
#include "cloud/rest_helpers.h"

#include <gtest/gtest.h>

#include <cpprest/http_msg.h>

#include <functional>
#include <stdexcept>

#include "cloud/lib_text.h"
#include "core/util/text_conv.h"
#include "tests/support/exception_text.h"

namespace {

using amazon_rest::SContentRange;

web::http::http_response ResponseWith(std::initializer_list<std::pair<std::string, std::string>> headers) {
  web::http::http_response response(web::http::status_codes::OK);
  for (const auto& [name, value] : headers) response.headers().add(amazon_rest::ToLibText(name), amazon_rest::ToLibText(value));
  return response;
}

// Texts the helpers produce, each against the value written down from the header or body layout.
struct text_case_t {
  const char* name;
  std::function<std::string()> make;
  std::string expected;
};

class RestHelpersText : public testing::TestWithParam<text_case_t> {};

TEST_P(RestHelpersText, MatchesTheWrittenDownValue) { EXPECT_EQ(GetParam().make(), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Cases, RestHelpersText,
    testing::Values(
        text_case_t{"UriEncodeKeepsSlash", [] { return amazon_rest::UriEncode("a b/\xC3\xA9~_+", false); },
                    "a%20b/%C3%A9~_%2B"},
        text_case_t{"UriEncodeEncodesSlash", [] { return amazon_rest::UriEncode("a b/\xC3\xA9~_+", true); },
                    "a%20b%2F%C3%A9~_%2B"},
        text_case_t{"UriEncodeReservedBytes", [] { return amazon_rest::UriEncode("%=&-.Az09", true); },
                    "%25%3D%26-.Az09"},
        text_case_t{"UriEncodeWide",
                    [] { return util::wstr_to_utf8(amazon_rest::UriEncode(std::wstring(L"x \u00e9/"), true)); },
                    "x%20%C3%A9%2F"},
        text_case_t{"HostWithPortAndPath", [] { return amazon_rest::GetHostFromUrl("s3.local:9000/bucket/key"); },
                    "s3.local:9000"},
        text_case_t{"HostUpperCaseScheme", [] { return amazon_rest::GetHostFromUrl("HTTPS://Host.Example/p"); },
                    "Host.Example"},
        text_case_t{"HostPlainScheme", [] { return amazon_rest::GetHostFromUrl("http://h"); }, "h"},
        text_case_t{"RemovePrefixKeepsCaseOfRest",
                    [] { return amazon_rest::RemovePrefixIgnoreCase("x-amz-", "X-AMZ-Meta"); }, "Meta"},
        text_case_t{"RemovePrefixAbsent", [] { return amazon_rest::RemovePrefixIgnoreCase("x-amz-", "x-am"); }, "x-am"},
        text_case_t{"ByteRangeOneByte", [] { return amazon_rest::MakeByteRangeHeader(0, 1); }, "bytes=0-0"},
        text_case_t{"ByteRangeOpenEnd", [] { return amazon_rest::MakeByteRangeHeader(100, 0); }, "bytes=100-"},
        text_case_t{"ContentRange", [] { return amazon_rest::MakeContentRangeHeader(0, 10); }, "bytes 0-9/*"},
        text_case_t{"ToHexUpper", [] { return amazon_rest::ToHex(std::string("\x0a\xff", 2), true); }, "0AFF"},
        text_case_t{"ToHexLower", [] { return amazon_rest::ToHex(std::string("\x0a\xff", 2)); }, "0aff"},
        text_case_t{"HexToBytesEitherCase", [] { return amazon_rest::HexToBytes("0AfF"); }, std::string("\x0a\xff", 2)},
        text_case_t{"Sha256OfAbc", [] { return amazon_rest::ToHex(amazon_rest::CalcSha256("abc")); },
                    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        text_case_t{"Md5OfAbc", [] { return amazon_rest::ToHex(amazon_rest::CalcMd5("abc", 3)); },
                    "900150983cd24fb0d6963f7d28e17f72"},
        // RFC 4231, test case 2.
        text_case_t{"HmacSha256", [] { return amazon_rest::CalcHmacSha256Hex("Jefe", "what do ya want for nothing?"); },
                    "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        text_case_t{"Sha256HexOfEmptyBuffer", [] { return amazon_rest::CalcSha256Hex(cnt::array_t<char>()); },
                    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        text_case_t{"CreateBucketConfiguration",
                    [] { return amazon_rest::s3::MakeCreateBucketConfiguration("eu-west-1"); },
                    "<CreateBucketConfiguration xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"> "
                    "<LocationConstraint>eu-west-1</LocationConstraint> </CreateBucketConfiguration>"},
        text_case_t{"Retention", [] { return amazon_rest::s3::MakeRetention("GOVERNANCE", "2030-01-01T00:00:00Z"); },
                    "<Retention> <Mode>GOVERNANCE</Mode> <RetainUntilDate>2030-01-01T00:00:00Z</RetainUntilDate> "
                    "</Retention>"},
        text_case_t{"RestoreRequest", [] { return amazon_rest::s3::MakeRestoreRequest(7, "Bulk"); },
                    "<RestoreRequest xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"> <Days>7</Days> "
                    "<GlacierJobParameters> <Tier>Bulk</Tier> </GlacierJobParameters> </RestoreRequest>"},
        text_case_t{"ResponseHeaderAnyCase",
                    [] {
                      return amazon_rest::GetResponseHeader(ResponseWith({{"ETag", "\"e1\""}}), "etag");
                    },
                    "\"e1\""},
        text_case_t{"ResponseHeaderDefault",
                    [] { return amazon_rest::GetResponseHeaderOrDefault(ResponseWith({}), "ETag", "none"); }, "none"},
        text_case_t{"MissingHeaderNamesItAsAsked",
                    [] {
                      return testsupport::first_msg_of([] {
                        amazon_rest::GetResponseHeader(ResponseWith({{"x", "1"}}), "X-Missing");
                      });
                    },
                    "X-Missing header not found in response headers"},
        text_case_t{"ByteRangeWithoutDash",
                    [] { return testsupport::first_msg_of([] { amazon_rest::ParseByteRange("12"); }); },
                    "Delimiter '-' has not found in byte range string '12'"},
        text_case_t{"UnknownRestoreHeader",
                    [] {
                      bool ongoing = false;
                      return testsupport::first_msg_of(
                          [&] { amazon_rest::s3::ParseRestoreHeader("ongoing-request=true", ongoing); });
                    },
                    "Unknown x-amz-restore header value = 'ongoing-request=true'"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RestHelpers, PredicatesAndNumbers) {
  EXPECT_FALSE(amazon_rest::IsPowerOfTwo(0));
  EXPECT_TRUE(amazon_rest::IsPowerOfTwo(1));
  EXPECT_FALSE(amazon_rest::IsPowerOfTwo(6));
  EXPECT_TRUE(amazon_rest::IsPowerOfTwo(std::uint64_t{1} << 63));
  EXPECT_TRUE(amazon_rest::LessIgnoreCase("abc", "ABD"));
  EXPECT_FALSE(amazon_rest::LessIgnoreCase("ABD", "abc"));
  EXPECT_TRUE(amazon_rest::LessIgnoreCase("AB", "abc"));
  EXPECT_FALSE(amazon_rest::LessIgnoreCase("abc", "ABC"));
  // Letters fold down before the bytes are compared, so "_" sorts before "A".
  EXPECT_TRUE(amazon_rest::LessIgnoreCase("_", "A"));
  EXPECT_FALSE(amazon_rest::LessIgnoreCase("A", "_"));
  EXPECT_EQ(amazon_rest::StrToUInt64(" 42x"), 42u);
  EXPECT_EQ(amazon_rest::StrToUInt64("18446744073709551615"), UINT64_MAX);
  EXPECT_THROW(amazon_rest::StrToUInt64("x1"), std::invalid_argument);
  EXPECT_THROW(amazon_rest::StrToUInt64("18446744073709551616"), std::out_of_range);
  EXPECT_THROW(amazon_rest::StrToUInt64("-1"), std::out_of_range);
  EXPECT_THROW(amazon_rest::StrToUInt64(" -0"), std::out_of_range);
  const auto range = amazon_rest::ParseByteRange("1-2-3");
  EXPECT_EQ(range.first, 1u);
  EXPECT_EQ(range.last, 2u);
}

TEST(RestHelpers, RestoreHeaderLooksForTheFinishedPhraseFirst) {
  bool ongoing = true;
  amazon_rest::s3::ParseRestoreHeader(
      "ongoing-request=\"true\" ongoing-request=\"false\", expiry-date=\"Fri, 21 Dec 2012 00:00:00 GMT\"", ongoing);
  EXPECT_FALSE(ongoing);
  amazon_rest::s3::ParseRestoreHeader("ongoing-request=\"true\"", ongoing);
  EXPECT_TRUE(ongoing);
}

TEST(RestHelpers, HeadersByPrefixIgnoreCaseAndStripThePrefix) {
  const auto response =
      ResponseWith({{"x-amz-meta-Owner", "a"}, {"X-AMZ-META-size", "5"}, {"x-amz-request-id", "r"}, {"Other", "o"}});
  const std::map<std::string, std::string> stripped{{"Owner", "a"}, {"size", "5"}};
  EXPECT_EQ(amazon_rest::GetResponseHeadersByPrefix(response.headers(), "x-amz-meta-", true), stripped);
  const std::map<std::string, std::string> whole{{"X-AMZ-META-size", "5"}, {"x-amz-meta-Owner", "a"}};
  EXPECT_EQ(amazon_rest::GetResponseHeadersByPrefix(response.headers(), "x-amz-meta-", false), whole);
}

struct content_range_case_t {
  const char* name;
  std::optional<std::string> value;  // none: no header
  std::optional<SContentRange> expected;
  std::string firstMessage;  // of a failure
  std::string parsedText;    // named by the trace line of a failure
};

class ContentRange : public testing::TestWithParam<content_range_case_t> {};

TEST_P(ContentRange, ParsesOrNamesTheFailingText) {
  const auto& c = GetParam();
  const auto response = c.value ? ResponseWith({{"Content-Range", *c.value}}) : ResponseWith({});
  if (c.expected) {
    const auto range = amazon_rest::ParseContentRange(response);
    EXPECT_EQ(range.first, c.expected->first);
    EXPECT_EQ(range.last, c.expected->last);
    EXPECT_EQ(range.total, c.expected->total);
    return;
  }
  try {
    amazon_rest::ParseContentRange(response);
    ADD_FAILURE() << "no failure";
  } catch (const exc::exc_base_t& e) {
    if (!c.firstMessage.empty()) {
      EXPECT_EQ(e.get_first_msg(), c.firstMessage);
    }
    EXPECT_NE(std::string(e.what()).find("--tr:Failed to get Content-Range from response, header value = '" +
                                         c.parsedText + "'"),
              std::string::npos)
        << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ContentRange,
    testing::Values(
        content_range_case_t{"Whole", "  bytes 0-99/1000 ", SContentRange{0, 99, 1000}, "", ""},
        content_range_case_t{"NoFirst", "bytes -99/1000", SContentRange{0, 99, 1000}, "", ""},
        content_range_case_t{"NoLast", "bytes 5-/1000", SContentRange{5, 0, 1000}, "", ""},
        content_range_case_t{"StarTotal", "bytes 0-99/*", std::nullopt, "", "0-99/*"},
        content_range_case_t{"NoHeader", std::nullopt, std::nullopt, "There is no Content-Range header", ""},
        content_range_case_t{"NoBlank", " bytes0-99/1000", std::nullopt,
                             "Incorrect format of Content-Range header value (space not found)", "bytes0-99/1000"},
        content_range_case_t{"SlashBeforeDash", "bytes 99/1000-", std::nullopt,
                             "Incorrect format of Content-Range header value", "99/1000-"},
        content_range_case_t{"DashThenSlash", "bytes -/1000", std::nullopt,
                             "Incorrect format of Content-Range header value", "-/1000"},
        content_range_case_t{"NoSlash", "bytes 0-99", std::nullopt, "Incorrect format of Content-Range header value",
                             "0-99"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
