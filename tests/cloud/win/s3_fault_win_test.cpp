// SPDX-License-Identifier: GPL-3.0-or-later
// The S3 client on WinHTTP against the Linux-side peer that answers badly
// on purpose (kept by CTest steps, shared by the tests: each uses keys of
// its own). Hostile answers lie about their length, never end or never
// come: each read ends in time with an error, holding little memory.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <regex>
#include <string>
#include <thread>

#include "cloud/response_text.h"
#include "cloud/rest_exception.h"
#include "cloud/s3/s3_client.h"
#include "core/win/windows_api.h"
#include "tests/cloud/s3/s3_client_fixture.h"
#include "tests/cloud/s3/s3_raw_request.h"
#include "tests/cloud/win/kept_peer_lines.h"
#include "tests/support/peer_keeper.h"

#include <psapi.h>
// <wingdi.h> would rename the client's GetObject.
#undef GetObject

namespace s3_fault_win_test {

using amazon_rest::s3::CAmazonS3RestApiClient;
using s3test::Bounded;

constexpr const char* kPeer = "cloud_s3_fault";
constexpr std::size_t kMiB = 1048576;

std::string Endpoint() { return "http://127.0.0.1:" + std::to_string(testsupport::kept_peer_port(kPeer)); }

std::size_t CommittedBytes() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof(counters);
  return GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters)) ? counters.PagefileUsage : 0;
}

// How `f` ended (its failure's text, or "no failure"), how long it took and
// how far the process's committed memory rose above where it started
// meanwhile (sampled every few milliseconds).
struct bounded_run_t {
  std::string failure = "no failure";
  std::chrono::steady_clock::duration took{};
  std::size_t growth = 0;
};

bounded_run_t BoundedRun(const std::function<void()>& f) {
  bounded_run_t run;
  const std::size_t start = CommittedBytes();
  std::atomic<bool> done{false};
  std::atomic<std::size_t> peak{start};
  std::thread sampler([&] {
    while (!done) {
      const std::size_t now = CommittedBytes();
      if (now > peak) peak = now;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  const auto begin = std::chrono::steady_clock::now();
  try {
    f();
  } catch (const std::exception& error) {
    run.failure = error.what();
  }
  run.took = std::chrono::steady_clock::now() - begin;
  done = true;
  sampler.join();
  run.growth = peak > start ? peak - start : 0;
  return run;
}

// The requests the peer saw whose target starts with `target`.
int RequestsFor(const std::string& target, int atLeast = 1) {
  const std::regex line("^request [0-9]+ [A-Z]+ " + target);
  const auto lines = wincloudtest::KeptPeerLinesStarting(kPeer, "request ", [&](const auto& all) {
    int n = 0;
    for (const std::string& l : all) n += std::regex_search(l, line) ? 1 : 0;
    return n >= atLeast;
  });
  int n = 0;
  for (const std::string& l : lines) n += std::regex_search(l, line) ? 1 : 0;
  return n;
}

class WinS3Fault : public testing::Test {
 protected:
  WinS3Fault() : m_waits(Options()) { m_client->SetRetryTotalTimeout(0); }

  static s3test::s3_options_t Options() {
    s3test::s3_options_t options;
    options.requestTimeoutSec = 10;
    return options;
  }

  s3test::short_waits_t m_waits;
  std::shared_ptr<CAmazonS3RestApiClient> m_client = s3test::MakeClient(Endpoint());
};

struct hostile_case_t {
  const char* name;
  std::function<void(CAmazonS3RestApiClient&)> operation;
  const char* failure;  // a regular expression over the failure's text
  std::size_t memory;   // how far the committed memory may rise
  int seconds = 20;     // how long the failure may take (before the slowdown factor)
};

// The peer streams these bodies as fast as it can until the client goes
// away: a client that held them would take gigabytes. WinHTTP reads the
// chunks itself, so a listing's body is refused only at its limit (64 MiB),
// held in a buffer grown by doubling; an object's is refused on its headers.
// (A chunk size of -10 in a listing, and a header line without end, hold
// wine's WinHTTP reading for half a minute and more before it fails the
// request: bounded by wine, not here, and too slow for these cases.)
TEST_F(WinS3Fault, HostileFramingsFailInTimeWithMemoryBounded) {
  const hostile_case_t cases[] = {
      {"object in one chunk of 2 GiB", [](auto& c) { Bounded(c.GetObject("frame", "chunk-huge", 0, 0, "")); },
       "sends object data in chunks \\(Transfer-Encoding 'chunked'\\) instead of naming its length", 16 * kMiB},
      {"object in a chunk of size -10", [](auto& c) { Bounded(c.GetObject("frame", "chunk-neg", 0, 0, "")); },
       "sends object data in chunks \\(Transfer-Encoding 'chunked'\\) instead of naming its length", 16 * kMiB},
      {"range answered with a gibibyte", [](auto& c) { Bounded(c.GetObject("huge", "k", 0, 4 << 20, "")); },
       "larger than its limit of 4194304 bytes", 32 * kMiB},
      {"listing in one chunk of 2 GiB", [](auto& c) { Bounded(c.GetBucket("hostile-chunk-huge", "", "", "", 0)); },
       // 64 MiB through WinHTTP's own chunk decoding first: tens of seconds on a loaded machine.
       "^The response body is larger than its limit of 67108864 bytes\\.$", 200 * kMiB, 45},
      {"error document in one chunk of 2 GiB",
       [](auto& c) { Bounded(c.GetBucket("hostile-error-chunk", "", "", "", 0)); }, "larger than its limit", 32 * kMiB},
  };
  // The library's threads and buffers exist before the first measure.
  Bounded(m_client->GetObject("echo", "warm", 0, 0, ""));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bounded_run_t run = BoundedRun([&] { c.operation(*m_client); });
    EXPECT_TRUE(std::regex_search(run.failure, std::regex(c.failure))) << run.failure;
    EXPECT_NE(run.failure, "no failure");
    EXPECT_LT(run.took, testsupport::seconds_bound(c.seconds)) << run.failure;
    EXPECT_LT(run.growth, c.memory) << run.failure;
  }
}

TEST_F(WinS3Fault, AnswersWithoutOneTrueLengthFailInsteadOfPassingForTheObject) {
  EXPECT_EQ(s3test::what_text([&] { Bounded(m_client->GetObject("frame", "nolength-cut", 0, 0, "")); }),
            "The answer (status 200) names no Content-Length for its object data, so a body cut short by the "
            "connection could not be told from a whole one.");
  const std::string twoLengths = s3test::what_text([&] { Bounded(m_client->GetObject("frame", "two-lengths", 0, 0, "")); });
  EXPECT_NE(twoLengths, "<no exception>");
}

TEST_F(WinS3Fault, ASilentPeerFailsTheReadAfterTheRequestTimeOut) {
  s3test::s3_options_t options;
  options.requestTimeoutSec = 2;
  s3test::LoadS3Options(options);
  const auto client = s3test::MakeClient(Endpoint());
  client->SetRetryTotalTimeout(0);
  const bounded_run_t run = BoundedRun([&] { Bounded(client->GetObject("slow", "win-silent", 0, 0, "")); });
  // Wine names the socket's time-out (10060) where Windows names 12002.
  EXPECT_NE(run.failure.find("WinHttpReceiveResponse"), std::string::npos) << run.failure;
  EXPECT_GE(run.took, std::chrono::milliseconds(1900));
  EXPECT_LT(run.took, testsupport::seconds_bound(15));
}

// A peer that sends a byte now and then, each inside the request time-out,
// would keep a request alive for as long as it likes: WinHTTP's time-outs
// bound each wait alone. The request's deadline ends it, naming it.
TEST_F(WinS3Fault, ATricklingPeerIsCutAtTheRequestsDeadline) {
  s3test::s3_options_t options;
  options.requestTimeoutSec = 2;
  options.requestDeadlineSec = 3;
  s3test::LoadS3Options(options);
  for (const std::string target : {"trickle-body/500-1-100000-win", "trickle-head/500-win"}) {
    SCOPED_TRACE(target);
    // A client of its own: wine's WinHTTP may hand the connection of a
    // request cancelled between two bytes of its body, while the peer goes
    // on trickling, to the client's next request.
    const auto client = s3test::MakeClient(Endpoint());
    client->SetRetryTotalTimeout(0);
    const auto slash = target.find('/');
    const bounded_run_t run =
        BoundedRun([&] { Bounded(client->GetObject(target.substr(0, slash), target.substr(slash + 1), 0, 0, "")); });
    EXPECT_EQ(run.failure.rfind("The request GET /" + target + " did not end within its deadline of 3 s", 0), 0u)
        << run.failure;
    EXPECT_GE(run.took, std::chrono::milliseconds(2990));
    EXPECT_LT(run.took, testsupport::seconds_bound(15));
  }
}

// A redirect did nothing on the service; WinHTTP left to itself would
// follow the temporary one (back to the peer's echo) and hand its answer
// over as the object's.
TEST_F(WinS3Fault, RedirectsFailNamingWhereTheServicePointsAndAreNotFollowed) {
  const std::string temp = "The service redirects the request (status 307) to '" + Endpoint() +
                           "/echo/win-r1', endpoint 'temp.s3-eu-west-1.amazonaws.com'; nothing was done.";
  try {
    const auto data = Bounded(m_client->GetObject("temp", "win-r1", 0, 0, ""));
    ADD_FAILURE() << "a redirect was taken for the object: " << std::string(data.Data.begin(), data.Data.end());
  } catch (const amazon_rest::CAmazonRestApiException& error) {
    EXPECT_EQ(error.GetStatusCode(), 307);
    EXPECT_EQ(std::string(error.what()), "Amazon REST error: '" + temp + "', error code: 307");
  }
  EXPECT_EQ(s3test::what_text([&] { Bounded(m_client->DeleteObject("temp", "win-r2", "")); }).find("status 307"),
            std::string("Amazon REST error: 'The service redirects the request (").size());
  EXPECT_EQ(RequestsFor("/echo/win-r", 0), 0);
  EXPECT_EQ(s3test::what_text([&] { Bounded(m_client->GetObject("moved", "win-r3", 0, 0, "")); }),
            "Amazon REST error: 'The service redirects the request (status 301) to endpoint "
            "'moved.s3.eu-west-1.amazonaws.com', region 'eu-west-1'; nothing was done.', error code: 301");
}

TEST_F(WinS3Fault, ExpiredTokenServerErrorsAndCutAnswersAreRetriedUntilTheWholeObjectArrives) {
  m_client->SetRetryTotalTimeout(60);
  // The peer fails only the first request of a key, and it outlives a run:
  // a key of this run's own keeps a repeated run from meeting a key it passed.
  const std::string key = "win-retried-" + std::to_string(::GetCurrentProcessId()) + "-" +
                          std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
  for (const char* bucket : {"expired", "flaky", "cut"}) {
    SCOPED_TRACE(bucket);
    const auto object = Bounded(m_client->GetObject(bucket, key, 0, 0, ""));
    EXPECT_EQ(RequestsFor("/" + std::string(bucket) + "/" + key, 2), 2);
    if (std::string(bucket) == "cut") {
      ASSERT_EQ(object.Data.size(), 1000u);
      for (std::size_t i = 0; i < object.Data.size(); ++i) ASSERT_EQ(static_cast<std::uint8_t>(object.Data[i]), i % 251) << i;
    }
  }
}

// The second page is asked with the first page's token, encoded: a "+"
// sent bare would reach the service as a space.
TEST_F(WinS3Fault, ABucketListingFollowsItsContinuationTokenToTheSecondPage) {
  const auto listing = Bounded(m_client->GetBucket("two-pages", "", "", "", 0));
  std::vector<std::string> keys;
  for (const auto& object : listing.Contents) keys.push_back(object.Key);
  EXPECT_EQ(keys, (std::vector<std::string>{"caf\xC3\xA9 1", "x", "\xE6\x97\xA5\xE6\x9C\xAC 2"}));
  EXPECT_FALSE(listing.IsTruncated);
}

// A header value leaves WinHTTP as the UTF-8 bytes of its text, as the
// Linux build sends them, and both builds sign those bytes. (A server that
// reads header bytes as Latin-1, as the npm S3 server does, computes
// another signature for such a value in both builds.)
TEST_F(WinS3Fault, ANonAsciiMetadataValueIsSentAsItsUtf8Bytes) {
  using amazon_rest::s3::s3_raw_request_t;
  const std::string value = "caf\xC3\xA9 \xE6\x97\xA5";
  auto request = s3_raw_request_t::Request(*m_client, web::http::methods::GET,
                                           s3_raw_request_t::Uri(*m_client, "echo", "win-meta"), "echo");
  request.headers().add(U("x-amz-meta-note"), amazon_rest::ToLibText(value));
  const auto response = Bounded(m_client->MakeRequest(request, amazon_rest::s3::ERequestTypes::GetObject,
                                                      amazon_rest::CRequestBody(), ""));
  // The peer reads header bytes as Latin-1 and answers their text in UTF-8:
  // one character per byte received.
  const std::wstring echoed = amazon_rest::ToLibText(Bounded(amazon_rest::s3::ReadResponseText(response)));
  std::string received;
  for (const wchar_t c : echoed) received.push_back(static_cast<char>(c));
  EXPECT_NE((received + "\n").find("x-amz-meta-note: " + value + "\n"), std::string::npos) << received;
}

}  // namespace s3_fault_win_test
