// SPDX-License-Identifier: GPL-3.0-or-later
// How the Glacier client judges answers, on responses made in memory.
#include <gtest/gtest.h>

#include <cpprest/http_msg.h>

#include <regex>
#include <string>
#include <vector>

#include "cloud/glacier/glacier_client.h"
#include "cloud/glacier/glacier_responses.h"
#include "cloud/glacier_tree_hash.h"
#include "cloud/lib_text.h"
#include "cloud/request_signing.h"
#include "cloud/rest_exception.h"
#include "cloud/rest_helpers.h"
#include "tests/logging/log_capture.h"
#include "tests/support/bytes.h"
#include "tests/support/exception_text.h"

namespace glacier_responses_test {

namespace glacier = amazon_rest::glacier;
using amazon_rest::CAmazonRestApiException;

// Feeds hand-made HTTP responses to the functions that judge the service's answers, with no
// network or peer involved. Two builders make the input, one for error answers and one for archive
// bytes, and leave out a header when its argument is empty. Error answers run through a table of
// statuses and bodies, archive output through checks of hash and range. The last tests cover how
// the client derives its host text and which names may become part of a request path.
web::http::http_response Answer(web::http::status_code status, const std::string& body,
                                const std::string& contentType) {
  web::http::http_response response(status);
  // A body is always set: the client hands on only answers received whole.
  response.set_body(std::vector<unsigned char>(body.begin(), body.end()));
  // Setting the body also supplies a content type, so it is removed here and each case decides
  // whether there is one.
  response.headers().remove(web::http::header_names::content_type);
  if (!contentType.empty()) response.headers().add(web::http::header_names::content_type, amazon_rest::ToLibText(contentType));
  return response;
}

struct error_case_t {
  const char* name;
  web::http::status_code status;
  const char* body;
  const char* contentType;
  // Empty: the check passes.
  const char* message;
  // The second line expected in the exception; empty when the exception must consist of its
  // message alone.
  const char* typeLine;
  // Whether the error must count as denied access, which depends on words in its text and not on
  // the status.
  bool access;
  // Whether a failed attempt to parse the error body must be logged.
  bool logged;
};

class GlacierErrorCheck : public testing::TestWithParam<error_case_t> {};

TEST_P(GlacierErrorCheck, Judges) {
  const error_case_t& item = GetParam();
  // Has to exist before the check runs, or the log line would be missed.
  log_capture_t log;
  const web::http::http_response response = Answer(item.status, item.body, item.contentType);
  // Passing cases end here, so their remaining fields are not looked at.
  if (std::string(item.message).empty()) {
    EXPECT_NO_THROW(glacier::CheckErrorResponse(response));
    return;
  }
  try {
    glacier::CheckErrorResponse(response);
    // Non-fatal, so the log comparison at the end still runs.
    ADD_FAILURE() << "no error";
  } catch (const CAmazonRestApiException& e) {
    EXPECT_EQ(e.GetStatusCode(), item.status);
    EXPECT_EQ(e.get_first_msg(), item.message);
    EXPECT_EQ(e.IsAccessDenied(), item.access);
    // The service's code goes into the message text; the exception's own error code stays empty
    // even for JSON errors that have one.
    EXPECT_TRUE(e.GetErrorCode().empty());
    if (std::string(item.typeLine).empty()) {
      EXPECT_EQ(e.get_lines().size(), 1u);
    } else {
      ASSERT_EQ(e.get_lines().size(), 2u);
      EXPECT_EQ(e.get_lines()[1].text, item.typeLine);
      EXPECT_TRUE(e.get_lines()[1].trace);
    }
  }
  // Compares both ways: the log line must be there when a body is taken raw and absent when it was
  // parsed.
  EXPECT_EQ(log.text().find("Failed to parse Amazon Glacier error response") != std::string::npos, item.logged)
      << log.text();
}

constexpr const char* kJson = "application/json";

// A body is parsed only if it is declared as JSON and has code, message and type; otherwise its
// raw text becomes the message and the failed parse is logged. The access flag follows certain
// words, compared with case: status 400 with ExpiredTokenException in the message sets it, while
// status 403 with code Throttled does not. Status 299 passes whatever its body holds.
INSTANTIATE_TEST_SUITE_P(
    Answers, GlacierErrorCheck,
    testing::Values(
        error_case_t{"Status299PassesWhateverTheBody", 299, "<<not json", "text/plain", "", "", false, false},
        error_case_t{"JsonErrorGivesMessageCodeAndType", 400,
                     R"({"code":"InvalidParameterValueException","message":"bad tier","type":"Client"})", kJson,
                     "Amazon REST error: 'Glacier error: bad tier\nCode: InvalidParameterValueException', error "
                     "code: 400",
                     "Type: Client", false, false},
        error_case_t{"AccessCodeSetsTheFlag", 403, R"({"code":"AccessDeniedException","message":"no","type":"Client"})",
                     kJson, "Amazon REST error: 'Glacier error: no\nCode: AccessDeniedException', error code: 403",
                     "Type: Client", true, false},
        error_case_t{"AccessWordInTheServiceMessageCounts", 400,
                     R"({"code":"X","message":"was ExpiredTokenException","type":"Client"})", kJson,
                     "Amazon REST error: 'Glacier error: was ExpiredTokenException\nCode: X', error code: 400",
                     "Type: Client", true, false},
        error_case_t{"NoAccessWordLeavesTheFlagAtAnyStatus", 403,
                     R"({"code":"Throttled","message":"slow down","type":"Server"})", kJson,
                     "Amazon REST error: 'Glacier error: slow down\nCode: Throttled', error code: 403", "Type: Server",
                     false, false},
        error_case_t{"AccessWordsCompareWithCase", 403,
                     R"({"code":"accessdeniedexception","message":"m","type":"Client"})", kJson,
                     "Amazon REST error: 'Glacier error: m\nCode: accessdeniedexception', error code: 403",
                     "Type: Client", false, false},
        error_case_t{"HtmlBodyIsTakenRaw", 500, "<html>oops</html>", "text/html",
                     "Amazon REST error: '<html>oops</html>', error code: 500", "", false, true},
        error_case_t{"PlainTextAccessWordCounts", 403, "UnrecognizedClientException: who?", "text/plain",
                     "Amazon REST error: 'UnrecognizedClientException: who?', error code: 403", "", true, true},
        error_case_t{"JsonWithoutTypeIsTakenRaw", 400, R"({"code":"C","message":"M"})", kJson,
                     "Amazon REST error: '{\"code\":\"C\",\"message\":\"M\"}', error code: 400", "", false, true},
        error_case_t{"JsonDeclaredAsTextIsTakenRaw", 400, R"({"code":"C","message":"M","type":"T"})", "text/plain",
                     "Amazon REST error: '{\"code\":\"C\",\"message\":\"M\",\"type\":\"T\"}', error code: 400", "",
                     false, true},
        error_case_t{"EmptyBodyIsUnspecified", 503, "", "", "Unspecified Amazon REST error: '', status code: 503", "",
                     false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A linear congruential generator with a fixed start, so each run gets the same bytes. The
// unsigned arithmetic wraps modulo 2^32 by design, and the top 8 bits are taken because the low
// bits of such a generator repeat quickly. The first state is 3554416254, which gives the byte
// 211.
std::vector<std::uint8_t> Bytes(std::size_t size) {
  std::vector<std::uint8_t> data(size);
  std::uint32_t state = 12345;
  for (auto& byte : data) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<std::uint8_t>(state >> 24);
  }
  return data;
}

web::http::http_response Output(const std::vector<std::uint8_t>& data, const std::string& treeHash,
                                const std::string& contentRange) {
  // Data gets the partial-content status even when the test asks for an unranged read, so the
  // caller's flag and not the status decides whether the range is read.
  web::http::http_response response(data.empty() ? 200 : 206);
  response.set_body(std::vector<unsigned char>(data.begin(), data.end()));
  if (!treeHash.empty()) response.headers().add(U("x-amz-sha256-tree-hash"), amazon_rest::ToLibText(treeHash));
  if (!contentRange.empty()) response.headers().add(U("Content-Range"), amazon_rest::ToLibText(contentRange));
  return response;
}

TEST(GlacierArchiveOutput, IsCheckedAgainstTheTreeHashAndPlacedByTheRange) {
  // 1051576 bytes are more than one 1 MiB block, so the tree hash has to combine two block hashes.
  const std::vector<std::uint8_t> data = Bytes(1048576 + 3000);
  const std::string hash = amazon_rest::ToHex(glacier::CalcTreeHash(data));

  // Both ends are inclusive: 1056575 - 5000 + 1 = 1051576, exactly the length of the data.
  web::http::http_response ranged = Output(data, hash, "bytes 5000-1056575/9999999");
  const glacier::SArchiveData piece = glacier::MakeArchiveJobOutput(ranged, "v", true);
  EXPECT_EQ(piece.Offset, 5000u);
  // The total is the number after the slash, not the length of this piece.
  EXPECT_EQ(piece.TotalObjectSize, 9999999u);
  EXPECT_TRUE(testsupport::same_bytes(piece.Data, data));
  EXPECT_EQ(piece.VaultName, "v");
  EXPECT_EQ(piece.ArchiveDescription, "<not received>");

  // Unranged: Content-Range is not read, whatever it says.
  web::http::http_response whole = Output(data, "", "garbage");
  // A response without a tree hash header is accepted unchecked, and the total is then the number
  // of bytes received.
  const glacier::SArchiveData all = glacier::MakeArchiveJobOutput(whole, "v", false);
  EXPECT_EQ(all.Offset, 0u);
  EXPECT_EQ(all.TotalObjectSize, data.size());
}

TEST(GlacierArchiveOutput, RefusesBytesThatDoNotMatchWhatTheyClaim) {
  const std::vector<std::uint8_t> data = Bytes(2000);
  const std::string hash = amazon_rest::ToHex(glacier::CalcTreeHash(data));
  std::vector<std::uint8_t> changed = data;
  // Flips one bit in the last byte, so a hash that missed the end of the data would not notice.
  changed[1999] ^= 0x80;
  std::string upper = hash;
  // The cast to unsigned char is needed because std::toupper is undefined for negative values.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct case_t {
    std::vector<std::uint8_t> data;
    std::string hash;
    std::string range;
    std::string message;
  };
  // Each case breaks one check, in the order in which they are made: hash, presence of the range,
  // its format, then its numbers. An upper-case hash of the right bytes is refused, so hashes
  // compare as text. The last two leave the hash out to reach the numbers: 0-999 covers 1000 bytes
  // where 2000 arrived, and 0-1999 has the right length but runs past a total of 1000.
  const std::vector<case_t> cases = {
      {changed, hash, "bytes 0-1999/2000",
       "SHA256 Tree Hash mismatch - received: '" + hash + "', computed: '" +
           amazon_rest::ToHex(glacier::CalcTreeHash(changed)) + "'"},
      {data, upper, "bytes 0-1999/2000",
       "SHA256 Tree Hash mismatch - received: '" + upper + "', computed: '" + hash + "'"},
      {{}, hash, "", "Failed to compute tree hash (data size is 0)"},
      // A mismatch is reported before the range is looked at.
      {changed, hash, "",
       "SHA256 Tree Hash mismatch - received: '" + hash + "', computed: '" +
           amazon_rest::ToHex(glacier::CalcTreeHash(changed)) + "'"},
      {data, hash, "", "There is no Content-Range header"},
      {data, hash, "bytes0-1999/2000", "Incorrect format of Content-Range header value (space not found)"},
      {data, "", "bytes 0-999/2000",
       "The job output holds 2000 bytes, which does not match its Content-Range (bytes 0-999/2000)."},
      {data, "", "bytes 0-1999/1000",
       "The job output holds 2000 bytes, which does not match its Content-Range (bytes 0-1999/1000)."},
  };
  for (const case_t& item : cases) {
    web::http::http_response response = Output(item.data, item.hash, item.range);
    EXPECT_EQ(testsupport::first_msg_of([&] { glacier::MakeArchiveJobOutput(response, "v", true); }), item.message);
  }
}

// The scheme is recognised in any case, but the host, port and path after it keep theirs. The
// endpoint itself is returned as it was given.
TEST(GlacierClientCore, HostSuffixDropsOnlyTheSchemeWhateverItsCase) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://Glacier.Example.COM", "Glacier.Example.COM"},
      {"HTTPS://host", "host"},
      {"HtTp://127.0.0.1:8080/base/Path", "127.0.0.1:8080/base/Path"},
      {"http://h:1", "h:1"},
  };
  for (const auto& [endpoint, suffix] : cases) {
    const glacier::CAmazonGlacierRestApiClient client(
        endpoint, "eu-west-1", amazon_rest::glacier::CreateGlacierAuth("a", "s", endpoint, "eu-west-1"));
    EXPECT_EQ(client.GetHostSuffix(), suffix) << endpoint;
    EXPECT_EQ(client.GetEndpoint(), endpoint);
  }
}

TEST(GlacierClientCore, PathSegmentsHoldOnlyServiceNameCharacters) {
  // "..." and "x..y" are accepted because dots are refused only when the whole name is "." or
  // "..", which have a meaning of their own in a path.
  for (const char* good :
       {"vault-1", "My_Vault.2", "a", "...", "x..y",
        "HDSFrBIKYIsZlXBpUdsFWFXb7JNBuXfsIF8vjKOn3LrmRpKOKsEgeHFzqHIHsmJ8O7mRZ-AG2Rb5Hy8Dfnkq4OtUJ9zA"}) {
    EXPECT_NO_THROW(glacier::CheckPathSegment("vault name", good)) << good;
  }
  // Besides separators and blanks, "%" is refused, so an escaped slash such as "a%2F" doesn't pass
  // either. The bytes of a non-ASCII letter are not letters here.
  for (const char* bad : {"", ".", "..", "a/b", "a?b", "a#b", "a b", "a%2F", "a\\b", "caf\xC3\xA9", "a\nb"}) {
    // The label passed as the first argument appears in the message, and the rejected text is
    // quoted unchanged, even when empty or holding a line break.
    EXPECT_EQ(testsupport::first_msg_of([&] { glacier::CheckPathSegment("archive id", bad); }),
              std::string("Invalid Amazon Glacier archive id '") + bad +
                  "': only letters, digits, '-', '_' and '.' are allowed, and not '.' or '..' alone.")
        << bad;
  }
}

}  // namespace glacier_responses_test
