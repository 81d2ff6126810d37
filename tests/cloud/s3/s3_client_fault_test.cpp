// SPDX-License-Identifier: GPL-3.0-or-later
// The S3 client against a loopback peer that answers badly on purpose.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <sstream>
#include <thread>

#include "cloud/rest_exception.h"
#include "cloud/rest_helpers.h"
#include "cloud/s3_request_stats.h"
#include "tests/cloud/s3/s3_client_fixture.h"
#include "tests/cloud/s3/s3_raw_request.h"
#include "tests/logging/log_capture.h"
#include "tests/support/time_bounds.h"

namespace {

using amazon_rest::CAmazonRestApiException;
using amazon_rest::s3::CAmazonS3RestApiClient;
using amazon_rest::s3::ERequestTypes;
using s3test::Bounded;

// Each test has its own peer process, so the peer's printed lines and request counts begin at
// zero. The bucket name picks the misbehaviour and the key often refines it. SetUp builds the
// client from the port the peer reports. Tests then either call the client's operations or use
// Send for a bare request, and compare the outcome with what the peer saw.
class S3ClientFaultPeer : public testing::Test {
 protected:
  void SetUp() override {
    m_peer = std::make_unique<testsupport::peer_process_t>(
        std::vector<std::string>{"/usr/bin/python3",
                                 std::string(EXTRACT_SOURCE_DIR) + "/tests/fixtures/cloud/s3_fault_peer.py"},
        R"(listening on 127\.0\.0\.1:(\d+))");
    m_endpoint = "http://127.0.0.1:" + std::to_string(m_peer->port());
    m_client = s3test::MakeClient(m_endpoint);
  }

  // One request of the given method on bucket/key, as the operations send it.
  pplx::task<web::http::http_response> Send(const web::http::method& method, const std::string& bucket,
                                            const std::string& key) {
    // The URI and the request are built by the client's own code through s3_raw_request_t, so a
    // bare request has the same form as one made by an operation.
    const auto uri = amazon_rest::s3::s3_raw_request_t::Uri(*m_client, bucket, key);
    // The request is counted as GetObject whatever its method is, and it carries no body.
    return m_client->MakeRequest(amazon_rest::s3::s3_raw_request_t::Request(*m_client, method, uri, bucket), ERequestTypes::GetObject,
                                 amazon_rest::CRequestBody(), "");
  }

  // Declared first, so it is in place before SetUp makes the client and is destroyed after the
  // client and the peer are gone.
  s3test::short_waits_t m_waits;
  std::unique_ptr<testsupport::peer_process_t> m_peer;
  std::string m_endpoint;
  std::shared_ptr<CAmazonS3RestApiClient> m_client;
};

// The key is also the object name asked of the peer and selects its answer. An answer to HEAD has
// no body, so for those rows the error has to be built from the status line alone.
struct error_case_t {
  const char* key;
  bool head;
  std::uint16_t status;
  const char* what;  // whole what() text, trace lines included
  const char* errorCode;
  bool accessError;
  bool parseFailureLogged;
};

TEST_F(S3ClientFaultPeer, ErrorAnswersBecomeRestExceptionsFromStatusBodyOrReason) {
  // The rows follow the order in which a message is found. A parsed error document gives message,
  // code and trace lines; a body that cannot be parsed is quoted whole and logged; with no body
  // the reason phrase is used; with no reason either, the text falls back to "Unspecified". Of
  // these, only the 403 counts as access denied.
  const error_case_t cases[] = {
      {"400-empty", false, 400, "Amazon REST error: 'Bad Request', error code: 400", "", false, false},
      {"404-empty", true, 404, "Amazon REST error: 'Not Found', error code: 404", "", false, false},
      {"403-empty", false, 403, "Amazon REST error: 'Forbidden', error code: 403", "", true, false},
      {"502-noreason", false, 502, "Unspecified Amazon REST error: '', status code: 502", "", false, false},
      {"500-html", false, 500,
       "Amazon REST error: '<html><body><h1>500 Internal Server Error</h1></body></html>', error code: 500", "", false,
       true},
      {"404-doc", false, 404,
       "Amazon REST error: 'S3 error: The specified key does not exist.\nCode: NoSuchKey', error code: 404\n"
       "--tr:Request ID: R1\nOther: Key: 'k'",
       "NoSuchKey", false, false},
  };
  // Some of these errors are retriable, such as 500 or a 400 without a code. An empty budget makes
  // each of them surface from its first attempt.
  m_client->SetRetryTotalTimeout(0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    // A fresh capture for each row keeps the parse failure of one row from being found in the
    // next.
    log_capture_t log;
    try {
      Bounded(Send(c.head ? web::http::methods::HEAD : web::http::methods::GET, "status", c.key));
      ADD_FAILURE() << "no error";
    } catch (const CAmazonRestApiException& error) {
      EXPECT_EQ(error.GetStatusCode(), c.status);
      EXPECT_EQ(std::string(error.what()), c.what);
      EXPECT_EQ(error.GetErrorCode(), c.errorCode);
      EXPECT_EQ(error.IsAccessDenied(), c.accessError);
    }
    // Compares both ways: the line must be there for the HTML body and must be missing for the
    // empty and well-formed ones.
    EXPECT_EQ(log.text().find("Failed to parse Amazon S3 error response") != std::string::npos, c.parseFailureLogged)
        << log.text();
  }
  // A ten-byte range still gets the whole error answer.
  try {
    Bounded(m_client->GetObject("status", "404-doc", 0, 10, ""));
    ADD_FAILURE() << "no error";
  } catch (const CAmazonRestApiException& error) {
    // The code comes from the error document, so it would be missing if the document had been cut
    // at the ten bytes of the range.
    EXPECT_EQ(error.GetErrorCode(), "NoSuchKey");
  }
  // Every 2xx passes unread.
  EXPECT_EQ(Bounded(Send(web::http::methods::GET, "status", "299-ok")).status_code(), 299);
}

// Operations return different result types, so each row's function drops its result and leaves a
// plain task that the loop can wait for.
struct redirect_case_t {
  const char* name;
  std::function<pplx::task<void>(CAmazonS3RestApiClient&)> operation;
  std::uint16_t status;
  std::string message;  // the exception's message, between its quotes
  const char* errorCode;
};

// What the service answers for a bucket addressed in the wrong region, or
// while a new bucket's name spreads: nothing was stored, deleted or read.
TEST_F(S3ClientFaultPeer, RedirectsFailEveryOperationNamingWhereTheServicePoints) {
  using amazon_rest::s3::EObjectLockMode;
  using amazon_rest::s3::EObjectStorageClass;
  const std::string moved =
      "The service redirects the request (status 301) to endpoint 'moved.s3.eu-west-1.amazonaws.com', region "
      "'eu-west-1'; nothing was done.";
  // Back to the peer's echo, which a followed redirect would read as the object.
  const std::string temp =
      "The service redirects the request (status 307) to 'http://127.0.0.1:" + std::to_string(m_peer->port()) +
      "/echo/k', endpoint 'temp.s3-eu-west-1.amazonaws.com'; nothing was done.";
  // The expected text names just what the answer gave: a location, an endpoint, a region or some
  // of these. The IsObjectExist row has a region alone and no error code, and it must throw,
  // because returning false would claim that the object is absent.
  const redirect_case_t cases[] = {
      {"PutObject",
       [](auto& c) {
         return c.PutObject("moved", "k", s3test::Pattern(100, 1), EObjectStorageClass::Standard, {}, {})
             .then([](amazon_rest::s3::SPutObjectResult) {});
       },
       301, moved, "PermanentRedirect"},
      {"DeleteObject", [](auto& c) { return c.DeleteObject("temp", "k", ""); }, 307, temp, "TemporaryRedirect"},
      {"GetObject whole",
       [](auto& c) { return c.GetObject("moved", "k", 0, 0, "").then([](amazon_rest::s3::SObjectData) {}); }, 301,
       moved, "PermanentRedirect"},
      {"GetObject range",
       [](auto& c) { return c.GetObject("temp", "k", 0, 10, "").then([](amazon_rest::s3::SObjectData) {}); }, 307, temp,
       "TemporaryRedirect"},
      {"CopyObject", [](auto& c) { return c.CopyObject("temp", "src", "k", EObjectStorageClass::Standard); }, 307, temp,
       "TemporaryRedirect"},
      {"PutObjectRetention",
       [](auto& c) { return c.PutObjectRetention("moved", "k", EObjectLockMode::Governance, "2030-01-01", ""); }, 301,
       moved, "PermanentRedirect"},
      {"IsObjectExist", [](auto& c) { return c.IsObjectExist("moved", "k").then([](bool) {}); }, 301,
       "The service redirects the request (status 301) to region 'eu-west-1'; nothing was done.", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The retry budget is left at its normal value here, so a count of one request shows that the
    // redirect itself is not retried.
    const int before = s3test::Requests(*m_peer);
    try {
      Bounded(c.operation(*m_client));
      ADD_FAILURE() << "no error";
    } catch (const CAmazonRestApiException& error) {
      EXPECT_EQ(error.GetStatusCode(), c.status);
      // The message stands inside the usual frame: for status 307 the text ends with "', error
      // code: 307".
      EXPECT_EQ(std::string(error.what()),
                "Amazon REST error: '" + c.message + "', error code: " + std::to_string(c.status));
      EXPECT_EQ(error.GetErrorCode(), c.errorCode);
    }
    // Not retried: another attempt would be redirected the same way.
    EXPECT_EQ(s3test::Requests(*m_peer) - before, 1);
  }
}

// The text is compared whole with the exception's message, so any change of wording in the client
// has to be made here too.
struct framing_case_t {
  const char* name;
  std::function<pplx::task<void>(CAmazonS3RestApiClient&)> operation;
  const char* text;
};

TEST_F(S3ClientFaultPeer, ObjectAnswersWithoutOneTrueLengthFailInsteadOfPassingForTheObject) {
  // Without this the client could repeat a failed read, and the rows would no longer stand for one
  // answer each.
  m_client->SetRetryTotalTimeout(0);
  // The read with two lengths comes last: the bytes its answer holds past the shorter length stay
  // on its connection, and a later request on that connection would read them as its status line.
  const framing_case_t cases[] = {
      {"two lengths, head",
       [](auto& c) { return c.GetObjectHead("frame", "two-lengths", "").then([](amazon_rest::s3::SObjectData) {}); },
       "The answer carries differing Content-Length values '10, 20': its length is ambiguous."},
      {"no length, cut by the close",
       [](auto& c) { return c.GetObject("frame", "nolength-cut", 0, 0, "").then([](amazon_rest::s3::SObjectData) {}); },
       "The answer (status 200) names no Content-Length for its object data, so a body cut short by the connection "
       "could not be told from a whole one."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(s3test::what_text([&] { Bounded(c.operation(*m_client)); }), c.text);
  }
  // Listings and error documents come in chunks from the service.
  const auto listing = Bounded(m_client->GetBucket("chunked-list", "", "", "", 0));
  // A chunked answer carries no Content-Length, so the demand for a length applies to object data
  // and must not reach listings.
  ASSERT_EQ(listing.Contents.size(), 1u);
  EXPECT_EQ(listing.Contents[0].Key, "c1");
  EXPECT_EQ(s3test::what_text([&] {
              Bounded(m_client->GetObject("frame", "two-lengths", 0, 0, "").then([](amazon_rest::s3::SObjectData) {}));
            }),
            "The answer carries differing Content-Length values '10, 20': its length is ambiguous.");
}

TEST_F(S3ClientFaultPeer, ExpiredTokenAndServerErrorsAreRetriedAndCountedPerAttempt) {
  auto events = std::make_shared<s3test::s3_event_recorder_t>();
  // The sink is shared by the whole process; the previous one is kept so it can be put back before
  // the second request below.
  const auto previous = perf::SetPerfEventSink(events);
  s3test::LoadS3Options({20, true});
  const auto& counters = amazon_rest::s3::CAmazonS3RestApiContext::GetCounters();
  // The counters outlive a single test, so just the growth during this call is compared.
  const std::uint64_t before = counters.requestCounts[ERequestTypes::GetObject].load();

  const auto object = Bounded(m_client->GetObject("flaky", "k", 0, 0, ""));

  // The first attempt fails and the second succeeds, and each is counted as a request.
  EXPECT_EQ(counters.requestCounts[ERequestTypes::GetObject].load() - before, 2u);
  EXPECT_EQ(events->Count(perf::kEvtS3RequestStart), 1);
  // The start event belongs to the operation and is logged once, while sent, headers and body
  // belong to an attempt and come twice.
  for (const auto id : {perf::kEvtS3RequestSent, perf::kEvtS3ResponseHeaders, perf::kEvtS3ResponseBody})
    EXPECT_EQ(events->Count(id), 2) << id;
  EXPECT_TRUE(object.Data.empty());
  s3test::LoadS3Options({20, false});
  perf::SetPerfEventSink(previous);

  EXPECT_EQ(Bounded(Send(web::http::methods::GET, "expired", "k")).status_code(), 200);
  // Two attempts for the flaky object and two for the expired token make four.
  EXPECT_EQ(s3test::Requests(*m_peer), 4) << m_peer->output();
}

TEST_F(S3ClientFaultPeer, AnswerCutShortIsRetriedAndTheWholeObjectArrives) {
  const auto object = Bounded(m_client->GetObject("cut", "k", 0, 0, ""));
  // The size would exceed 1000 if the part received before the cut were kept in front of the
  // second answer.
  ASSERT_EQ(object.Data.size(), 1000u);
  // The pattern runs from 0 to 250 and starts again at index 251. Since 251 is no power of two, a
  // piece lost or repeated at a usual buffer size would put the values out of step.
  for (std::size_t i = 0; i < object.Data.size(); ++i) ASSERT_EQ(object.Data[i], i % 251) << i;
  EXPECT_EQ(object.TotalObjectSize, 1000u);
  EXPECT_EQ(s3test::Requests(*m_peer), 2);
}

TEST_F(S3ClientFaultPeer, ListingsThatWouldAskTheSamePageForEverFailNamingTheBucket) {
  // A generic lambda, because the listings return tasks of different types. It hands back the text
  // so that every listing can be checked in one expression.
  const auto failure = [](auto task) -> std::string {
    try {
      Bounded(task);
    } catch (const std::exception& error) {
      return error.what();
    }
    return "no error";
  };
  // Three ways to stand still: a truncated page with no next markers, one whose markers equal
  // those it was asked with, and one whose continuation token repeats. Each would otherwise lead
  // to the same request again without end.
  EXPECT_NE(failure(m_client->GetBucketObjectVersions("versions-stuck", "", "", "", "", 0))
                .find("listing of bucket 'versions-stuck' is truncated but names no next markers"),
            std::string::npos);
  EXPECT_NE(failure(m_client->GetBucketObjectVersions("versions-same", "", "", "", "", 0))
                .find("listing of bucket 'versions-same' repeats the markers it was asked with ('k', 'v')"),
            std::string::npos);
  EXPECT_NE(failure(m_client->GetBucket("objects-same", "", "", "", 0))
                .find("listing of bucket 'objects-same' repeats the continuation token 't1'"),
            std::string::npos);
  // The missing markers show on the first page, while a repetition needs a second page to be seen:
  // 1 + 2 + 2 gives five requests.
  EXPECT_LE(s3test::Requests(*m_peer), 5);
}

// A service that keeps answering truncated pages whose markers move: every
// listing stops at its bound of pages, or of the entries it keeps, naming
// what it lists; a parts listing stops where no upload has more parts.
TEST_F(S3ClientFaultPeer, ListingsThatNeverEndStopAtTheirBoundNamingTheBucket) {
  using amazon_rest::s3::SBucket;
  using amazon_rest::s3::SBucketObjectVersions;
  using amazon_rest::s3::SMultipartUploadList;
  using amazon_rest::s3::SUploadResultList;
  // A zero in pages or entries leaves that option at its default, so each row tries one bound. The
  // request numbers are an upper and a lower limit, equal where the count is certain.
  struct {
    const char* name;
    std::uint32_t pages, entries, deleteLimit;
    std::function<pplx::task<void>()> list;
    const char* text;
    int requests, least;  // deletes may still run when the listing fails
  } const cases[] = {
      {"objects", 6, 0, 1000,
       [&] { return m_client->GetBucket("objects-endless", "", "", "", 0).then([](SBucket) {}); },
       "The object listing of bucket 'objects-endless' under prefix '' did not end within 6 pages.", 6, 6},
      {"objects kept", 0, 3, 1000,
       [&] { return m_client->GetBucket("objects-endless", "", "", "", 0).then([](SBucket) {}); },
       "The object listing of bucket 'objects-endless' under prefix '' holds more than 3 entries.", 4, 4},
      {"versions", 6, 0, 1000,
       [&] {
         return m_client->GetBucketObjectVersions("versions-endless", "", "", "", "", 0)
             .then([](SBucketObjectVersions) {});
       },
       "The object versions listing of bucket 'versions-endless' under prefix '' did not end within 6 pages.", 6, 6},
      {"uploads", 0, 3, 1000,
       [&] { return m_client->MultipartUploadGetList("uploads-endless", "pre").then([](SMultipartUploadList) {}); },
       "The multipart upload listing of bucket 'uploads-endless' and key 'pre' holds more than 3 entries.", 4, 4},
      {"parts", 0, 0, 1000,
       [&] {
         return m_client->MultipartUploadGetPartsList("parts-rising", "obj", "U1").then([](SUploadResultList) {});
       },
       "The parts listing of upload 'U1' of bucket 'parts-rising' and key 'obj' is truncated at part number 10000, "
       "where no upload has more",
       2, 2},
      // A delete batch of one key: each listing of the prefix is one page.
      {"a parallel prefix delete", 6, 0, 1, [&] { return m_client->DeleteObjectsInParallel("objects-endless", ""); },
       "The object listing of bucket 'objects-endless' under prefix '' did not end within 6 pages.", 12, 6},
      {"a sequential prefix delete", 6, 0, 1, [&] { return m_client->DeleteObjectsInSequence("objects-endless", ""); },
       "The object listing of bucket 'objects-endless' under prefix '' did not end within 6 pages.", 12, 12},
  };
  // The peer's lines arrive a little after its answers: the count once it
  // holds still for a moment, within a bound.
  const auto settled = [&] {
    const auto deadline = std::chrono::steady_clock::now() + testsupport::seconds_bound(5);
    int count = s3test::Requests(*m_peer);
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      const int now = s3test::Requests(*m_peer);
      // Two equal readings 200 ms apart count as settled. Past the deadline the latest reading is
      // returned, so the function ends even if lines keep coming.
      if (now == count || std::chrono::steady_clock::now() >= deadline) return now;
      count = now;
    }
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts from default options in every row, so the limit of one row does not carry over into
    // the next.
    s3test::s3_options_t options;
    if (c.pages != 0) options.listingMaxPages = c.pages;
    if (c.entries != 0) options.listingMaxEntries = c.entries;
    options.multiObjectDeleteLimit = c.deleteLimit;
    // The client already exists at this point, so the test relies on these limits being read when
    // an operation runs and not when the client is made.
    s3test::LoadS3Options(options);
    // Lines still on their way from the previous row must arrive first, or they would be counted
    // against this one.
    const int before = settled();
    const std::string what = s3test::what_text([&] { Bounded(c.list()); });
    EXPECT_NE(what.find(c.text), std::string::npos) << what;
    const int made = settled() - before;
    EXPECT_LE(made, c.requests);
    EXPECT_GE(made, c.least);
  }
}

// Describes one read and how it should look on the wire. With virtual hosting the bucket moves
// from the path into the host name, so both the request line and the host change.
struct assembly_case_t {
  bool virtualHosted;
  const char* key;
  const char* versionId;
  const char* requestLine;
  const char* host;  // without the port
};

// The second page is asked with the first page's token, encoded: a "+"
// sent bare would reach the service as a space.
TEST_F(S3ClientFaultPeer, ABucketListingFollowsItsContinuationTokenToTheSecondPage) {
  const auto listing = Bounded(m_client->GetBucket("two-pages", "", "", "", 0));
  std::vector<std::string> keys;
  for (const auto& object : listing.Contents) keys.push_back(object.Key);
  // Holds keys of both pages in listing order. They are compared as decoded UTF-8 bytes, so a key
  // left in its encoded form would fail here.
  EXPECT_EQ(keys, (std::vector<std::string>{"caf\xC3\xA9 1", "x", "\xE6\x97\xA5\xE6\x9C\xAC 2"}));
  // The joined result describes the complete listing, so the first page's truncation flag must not
  // remain in it.
  EXPECT_FALSE(listing.IsTruncated);
}

TEST_F(S3ClientFaultPeer, RequestsCarryEncodedPathsAndQueriesTheHostOfTheirStyleAndTheUserAgent) {
  // A slash stays a separator in the path but becomes %2F in the query value. A blank is %20 and a
  // plus is %2B, and a letter outside ASCII is encoded byte by byte. A leading slash in the key
  // does not double the one after the bucket. A "?" in a key is encoded, or the rest of the key
  // would be taken for a query.
  const assembly_case_t cases[] = {
      {false, "a b+c/\xC3\xA9", "", "GET /echo/a%20b%2Bc/%C3%A9", "127.0.0.1"},
      {false, "/lead", "x/y+z", "GET /echo/lead?versionId=x%2Fy%2Bz", "127.0.0.1"},
      {false, "100%", "", "GET /echo/100%25", "127.0.0.1"},
      {false, "x?y=1", "", "GET /echo/x%3Fy%3D1", "127.0.0.1"},
      {true, "a b", "", "GET /a%20b", "echo.127.0.0.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    // The addressing style is given when a client is made, so each row needs its own.
    auto client = s3test::MakeClient(m_endpoint, c.virtualHosted);
    const auto object = Bounded(client->GetObject("echo", c.key, 0, 0, c.versionId));
    // This peer's object is the text of the request it received, which lets the test read the
    // request back from the data.
    const std::string echo(object.Data.begin(), object.Data.end());
    EXPECT_EQ(echo.substr(0, echo.find('\n')), c.requestLine);
    // The line breaks on both sides tie the match to a whole header line, so a longer host ending
    // in the same text does not pass.
    EXPECT_NE(echo.find("\nHost: " + std::string(c.host) + ":" + std::to_string(m_peer->port()) + "\n"),
              std::string::npos)
        << echo;
    EXPECT_NE(echo.find("\nUser-Agent: APN/1.0 Kolva/1.0 Backup/10.0\n"), std::string::npos) << echo;
    // The result carries the key as the caller gave it, not the encoded form that was sent.
    EXPECT_EQ(object.Name, c.key);
  }
}

// Slow waits of several seconds each.
TEST_F(S3ClientFaultPeer, SlowAnswerFailsAfterTheRequestTimeOut) {
  s3test::LoadS3Options({2});
  // Made after the options are loaded, in place of the fixture's client, which was built with the
  // earlier time-out.
  auto client = s3test::MakeClient(m_endpoint);
  client->SetRetryTotalTimeout(0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(Bounded(client->GetObject("slow", "k", 0, 0, "")), web::http::http_exception);
  const auto took = std::chrono::steady_clock::now() - start;
  // Allows 100 ms less than the 2 second time-out for coarse timers. The bound still shows that
  // the failure came from waiting and not from a refused connection.
  EXPECT_GE(took, std::chrono::milliseconds(1900));
  EXPECT_LT(took, testsupport::seconds_bound(15));
}

// A peer that sends a byte now and then, each just inside the request
// time-out, would keep a request alive for as long as it likes: the
// request's deadline ends it, naming it. Bytes that keep coming at a steady
// rate move the deadline on, so a large answer over a slow line still
// arrives whole.
TEST_F(S3ClientFaultPeer, ATricklingPeerIsCutAtTheRequestsDeadlineAndASteadyOneIsNot) {
  // A null failure marks the row that must succeed; the loop checks its data and skips the timing
  // checks.
  struct case_t {
    const char* bucket;
    const char* key;
    std::uint32_t deadlineSec;  // the setting; 0: four request time-outs of 1 s
    int seconds;                // the failure comes no sooner
    const char* failure;        // how the failure starts; null: the object arrives
  };
  // The first row sets no deadline, so four time-outs of 1 s give the 4 s in its text. Its single
  // bytes arrive often enough to keep the time-out from firing but are far too few to earn an
  // extra second at 16384 bytes each.
  const case_t cases[] = {
      {"trickle-body", "300-1-100000-a", 0, 4,
       "The request GET /trickle-body/300-1-100000-a did not end within its deadline of 4 s (and 1 s more for every "
       "16384 bytes it moved)"},
      {"trickle-head", "300-b", 2, 2, "The request GET /trickle-head/300-b did not end within its deadline of 2 s"},
      // 120 KiB at 80 KiB/s: one and a half seconds, past the base of one,
      // well inside the seven seconds more that the bytes buy.
      {"trickle-body", "100-8192-122880-c", 1, 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    s3test::s3_options_t options;
    options.requestTimeoutSec = 1;
    options.requestDeadlineSec = c.deadlineSec;
    s3test::LoadS3Options(options);
    auto client = s3test::MakeClient(m_endpoint);
    // A retry would start a new request with a deadline of its own, and the measured time would
    // cover more than one of them.
    client->SetRetryTotalTimeout(0);
    const auto start = std::chrono::steady_clock::now();
    std::size_t size = 0;
    const std::string what =
        s3test::what_text([&] { size = Bounded(client->GetObject(c.bucket, c.key, 0, 0, "")).Data.size(); });
    const auto took = std::chrono::steady_clock::now() - start;
    if (c.failure == nullptr) {
      // This is the text what_text gives when nothing was thrown.
      EXPECT_EQ(what, "<no exception>");
      EXPECT_EQ(size, 122880u);
      continue;
    }
    // rfind from position 0 can match at the start alone, which makes this a test for a prefix;
    // the message may go on after it.
    EXPECT_EQ(what.rfind(c.failure, 0), 0u) << what;
    // The 10 ms allow for timer rounding. The lower bound shows that the deadline ended the
    // request, the upper one that the trickled bytes did not keep extending it.
    EXPECT_GE(took, std::chrono::seconds(c.seconds) - std::chrono::milliseconds(10));
    EXPECT_LT(took, testsupport::seconds_bound(c.seconds + 10));
  }
}

TEST_F(S3ClientFaultPeer, RangedAnswerLargerThanTheRangeFailsAtTheBound) {
  m_client->SetRetryTotalTimeout(0);
  const auto start = std::chrono::steady_clock::now();
  try {
    // Asks for 4 << 20, which is 4194304 bytes, and the same number is expected as the limit in
    // the message: the length of the range is the bound of the answer.
    Bounded(m_client->GetObject("huge", "k", 0, 4 << 20, ""));
    ADD_FAILURE() << "no error";
  } catch (const std::exception& error) {
    EXPECT_NE(std::string(error.what()).find("larger than its limit of 4194304 bytes"), std::string::npos)
        << error.what();
  }
  // Far less than moving the whole gibibyte through the client.
  EXPECT_LT(std::chrono::steady_clock::now() - start, testsupport::seconds_bound(20));
}

}  // namespace

namespace {

// Many requests of one client at once, each cut short once and retried.
TEST_F(S3ClientFaultPeer, ConcurrentRetriedReadsEachGetTheirWholeObject) {
  std::vector<pplx::task<amazon_rest::s3::SObjectData>> reads;
  // All reads are started before the first is waited for, so their first attempts and their
  // retries overlap on the one client.
  for (int i = 0; i < 24; ++i) reads.push_back(m_client->GetObject("cut", "k" + std::to_string(i), 0, 0, ""));
  for (int i = 0; i < 24; ++i) {
    const auto object = Bounded(reads[i]);
    // The peer's data looks alike for every key, so the name is what tells that a result belongs
    // to its own request.
    EXPECT_EQ(object.Name, "k" + std::to_string(i));
    ASSERT_EQ(object.Data.size(), 1000u);
    for (std::size_t b = 0; b < object.Data.size(); ++b) ASSERT_EQ(object.Data[b], b % 251) << i << " " << b;
  }
  // 24 reads of two attempts each give 48; a higher number would mean that a whole answer was
  // fetched again.
  EXPECT_EQ(s3test::Requests(*m_peer), 48);
}

}  // namespace

namespace {

using amazon_rest::s3::SMultiObjectDeleteRequest;
using amazon_rest::s3::SMultipartUploadList;
using amazon_rest::s3::SUploadResultList;

// What follows "<word> <n> " on each such line the peer printed. Lines of a
// thousand keys are split by hand: std::regex recurses per character.
std::vector<std::string> PeerLines(const testsupport::peer_process_t& peer, const std::string& word) {
  std::istringstream output(peer.output());
  std::vector<std::string> found;
  for (std::string line; std::getline(output, line);) {
    // The blank is part of the prefix, so a line starting with a longer word that begins the same
    // way is passed over.
    if (line.rfind(word + " ", 0) != 0) continue;
    // For "delete 12 k1,k2" the search starts at the number, at index 7, and finds the blank at
    // index 9, so "k1,k2" is kept.
    const auto number = line.find(' ', word.size() + 1);
    // A line with nothing after its number still adds an empty entry, so the size of the result
    // remains the number of lines.
    found.push_back(number == std::string::npos ? "" : line.substr(number + 1));
  }
  return found;
}

// The "delete <n> <keys>" lines the peer printed, as their key lists.
std::vector<std::string> DeleteRequests(const testsupport::peer_process_t& peer) { return PeerLines(peer, "delete"); }

// Every key gets an empty version id, so the request names plain objects and no particular
// version.
SMultiObjectDeleteRequest Keys(const std::vector<std::string>& keys) {
  SMultiObjectDeleteRequest request;
  for (const auto& key : keys) request.Objects.push_back({key, ""});
  return request;
}

TEST_F(S3ClientFaultPeer, MultiObjectDeleteResendsOnlyTheTransientFailuresAndFailsOnOthers) {
  log_capture_t log;
  Bounded(m_client->DeleteObjects("del-internal", Keys({"k1", "k2", "k3"})));
  // The peer's output is never cleared, so each expected list in this test also holds the requests
  // of the calls before it.
  EXPECT_EQ(DeleteRequests(*m_peer), (std::vector<std::string>{"k1,k2,k3", "k1,k2,k3"}));

  // An answer that cannot be read says nothing about either key, so both are sent again.
  Bounded(m_client->DeleteObjects("del-garbage", Keys({"g1", "g2"})));
  EXPECT_EQ(DeleteRequests(*m_peer), (std::vector<std::string>{"k1,k2,k3", "k1,k2,k3", "g1,g2", "g1,g2"}));
  EXPECT_NE(log.text().find("Going to retry MultiObjectDeleteRequest, because undeserializable response could mean "
                            "remote service overload"),
            std::string::npos);

  // The message names the key whose failure is final, b, and counts the other failed key as one
  // more, although that one alone could have been retried.
  EXPECT_EQ(s3test::what_text([&] {
              Bounded(m_client->DeleteObjects("del-denied", Keys({"a", "b"})));
            }),
            "DeleteMultipleObjects request failed to delete object [b] and [1] others, error: AccessDenied, message: "
            "'AccessDenied text'");
  // Nothing of that attempt is resent, the retryable key neither.
  EXPECT_EQ(DeleteRequests(*m_peer).size(), 5u);

  // Nothing to delete sends nothing.
  const int before = s3test::Requests(*m_peer);
  // All requests are compared here, not just deletes, so a call of any other kind would be noticed
  // too.
  Bounded(m_client->DeleteObjects("del-ok", SMultiObjectDeleteRequest()));
  EXPECT_EQ(s3test::Requests(*m_peer), before);
}

TEST_F(S3ClientFaultPeer, TransientDeleteFailuresEndWithAnInternalErrorOnceTheBudgetIsSpent) {
  // With no budget the unreadable answer cannot be followed by a second try, so the call has to
  // report the keys as failed.
  m_client->SetRetryTotalTimeout(0);
  try {
    Bounded(m_client->DeleteObjects("del-garbage", Keys({"x", "y"})));
    ADD_FAILURE() << "no exception";
  } catch (const CAmazonRestApiException& error) {
    // The client makes up this status and code itself, since the answer could not be read. Both
    // keys count as failed: x is named and y is the one other.
    EXPECT_EQ(error.GetStatusCode(), 500);
    EXPECT_EQ(error.GetErrorCode(), "InternalError");
    EXPECT_NE(
        std::string(error.what()).find("DeleteMultipleObjects request failed to delete object [x] and [1] others"),
        std::string::npos)
        << error.what();
    EXPECT_NE(std::string(error.what()).find("UndeserializableResponse"), std::string::npos) << error.what();
  }
  EXPECT_EQ(DeleteRequests(*m_peer).size(), 1u);
}

struct batch_case_t {
  std::uint32_t limit;  // "S3MultiObjectDeleteLimit"
  std::size_t keys;
  std::vector<std::size_t> batches;  // keys per request, in key order
};

TEST_F(S3ClientFaultPeer, DeletesAreCutIntoBatchesOfTheLimitTakenFrom1To1000) {
  // A limit of 0 is raised to 1 and one of 5000 is lowered to 1000, so 1500 keys go out as 1000
  // and 500.
  const batch_case_t cases[] = {
      {1000, 2500, {1000, 1000, 500}},
      {0, 3, {1, 1, 1}},
      {5000, 1500, {1000, 500}},
      {2, 4, {2, 2}},
  };
  for (const batch_case_t& test : cases) {
    s3test::s3_options_t options;
    options.multiObjectDeleteLimit = test.limit;
    s3test::LoadS3Options(options);
    // Remembers how many delete lines earlier rows left behind; that many are erased from the
    // front before this row is judged.
    const std::size_t seen = DeleteRequests(*m_peer).size();
    std::vector<std::string> keys;
    // Starting at 100000 gives every number six digits, so sorting as text is the same as sorting
    // by number. With key9 and key10 the order would break.
    for (std::size_t index = 0; index < test.keys; ++index) keys.push_back("key" + std::to_string(100000 + index));
    Bounded(m_client->DeleteObjects("del-ok", Keys(keys)));
    auto requests = DeleteRequests(*m_peer);
    requests.erase(requests.begin(), requests.begin() + static_cast<std::ptrdiff_t>(seen));
    // Batches are in flight at once, so they arrive in any order: sort by first key.
    std::sort(requests.begin(), requests.end());
    std::vector<std::size_t> sizes;
    std::string joined;
    for (const std::string& request : requests) {
      // A list of n keys has n - 1 commas.
      sizes.push_back(static_cast<std::size_t>(std::count(request.begin(), request.end(), ',')) + 1);
      joined += (joined.empty() ? "" : ",") + request;
    }
    EXPECT_EQ(sizes, test.batches) << test.limit;
    std::string expected;
    for (const auto& key : keys) expected += (expected.empty() ? "" : ",") + key;
    // The joined text equals the original list only if no key was lost, sent twice or moved to
    // another place, which the sizes alone would not show.
    EXPECT_EQ(joined, expected) << test.limit;
  }
}

// The largest "inflight <n>" the peer printed.
int MostDeletesInFlight(const testsupport::peer_process_t& peer) {
  const std::string output = peer.output();
  const std::regex line("inflight ([0-9]+)");
  int most = 0;
  // Takes the largest number seen at any moment; with no matching line the result is 0.
  for (auto it = std::sregex_iterator(output.begin(), output.end(), line); it != std::sregex_iterator(); ++it)
    most = std::max(most, std::stoi((*it)[1]));
  return most;
}

// The peer lists one key a page; the limit makes every page one delete.
TEST_F(S3ClientFaultPeer, ParallelPrefixDeleteKeepsAtMostTheTaskLimitInFlight) {
  s3test::s3_options_t options;
  options.multiObjectDeleteLimit = 1;
  options.concurrentTaskLimit = 2;
  s3test::LoadS3Options(options);
  Bounded(m_client->DeleteObjectsByPrefix("pages", ""));
  auto requests = DeleteRequests(*m_peer);
  // Two deletes run at once and may arrive in either order, so the lines are sorted before the
  // comparison.
  std::sort(requests.begin(), requests.end());
  EXPECT_EQ(requests, (std::vector<std::string>{"k0", "k1", "k2", "k3", "k4"}));
  // Exactly 2 shows both that the limit holds and that it is used: a sequential delete would also
  // stay under it but would give 1.
  EXPECT_EQ(MostDeletesInFlight(*m_peer), 2);

  // A limit of 0 is taken as 1: one delete at a time, and the call ends.
  options.concurrentTaskLimit = 0;
  s3test::LoadS3Options(options);
  const auto start = std::chrono::steady_clock::now();
  Bounded(m_client->DeleteObjectsInParallel("pages", ""));
  // Five deletes from the first call and five from this one.
  EXPECT_EQ(DeleteRequests(*m_peer).size(), 10u);
  // The five deletes must follow one another, so the call cannot end before 4 * 300 = 1200 ms;
  // overlapping deletes could finish sooner.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4 * 300));
}

TEST_F(S3ClientFaultPeer, ParallelPrefixDeleteThrowsTheFailureMetWhileWaitingForASlot) {
  // With one key for each delete and two slots, the third page has to wait for a slot, and the
  // failure of an earlier delete is met in that wait.
  s3test::s3_options_t options;
  options.multiObjectDeleteLimit = 1;
  options.concurrentTaskLimit = 2;
  s3test::LoadS3Options(options);
  try {
    Bounded(m_client->DeleteObjectsInParallel("pages-fail", ""));
    ADD_FAILURE() << "no exception";
  } catch (const CAmazonRestApiException& error) {
    EXPECT_EQ(error.GetStatusCode(), 403);
  }
  // The third page is listed, but its delete never starts.
  EXPECT_EQ(DeleteRequests(*m_peer).size(), 2u);
}

// A listing must move forward with every page. These rows cover markers that are still at their
// starting value and markers that repeat those just asked with; both would request one page for
// ever.
TEST_F(S3ClientFaultPeer, MultipartListingsWhoseMarkersDoNotMoveFailNamingBucketAndKey) {
  struct marker_case_t {
    std::function<pplx::task<void>()> list;
    const char* text;
  };
  const marker_case_t cases[] = {
      {[&] {
         return m_client->MultipartUploadGetList("uploads-stuck", "pre").then([](const SMultipartUploadList&) {});
       },
       "The multipart upload listing of bucket 'uploads-stuck' and key 'pre' is truncated but its next markers do "
       "not move (key marker '', upload id marker '')"},
      {[&] { return m_client->MultipartUploadGetList("uploads-same", "pre").then([](const SMultipartUploadList&) {}); },
       "The multipart upload listing of bucket 'uploads-same' and key 'pre' is truncated but its next markers do not "
       "move (key marker 'k', upload id marker 'u')"},
      {[&] {
         return m_client->MultipartUploadGetPartsList("parts-zero", "obj", "U1").then([](const SUploadResultList&) {});
       },
       "The parts listing of upload 'U1' of bucket 'parts-zero' and key 'obj' is truncated but its next part number "
       "marker 0 does not move past 0"},
      {[&] {
         return m_client->MultipartUploadGetPartsList("parts-same", "obj", "U1").then([](const SUploadResultList&) {});
       },
       "The parts listing of upload 'U1' of bucket 'parts-same' and key 'obj' is truncated but its next part number "
       "marker 2 does not move past 2"},
  };
  for (const marker_case_t& test : cases)
    EXPECT_NE(s3test::what_text([&] { Bounded(test.list()); }).find(test.text), std::string::npos) << test.text;
  // The first kind is caught on its first page and the second kind on its second, so a few
  // requests are enough and the bound would break soon if a listing looped.
  EXPECT_LE(s3test::Requests(*m_peer), 7);
}

}  // namespace

namespace {

TEST_F(S3ClientFaultPeer, PartsListingFollowsEveryPageInOrderKeepingTheQuotedETags) {
  const auto parts = Bounded(m_client->MultipartUploadGetPartsList("parts-pages", "obj", "U1")).Parts;
  ASSERT_EQ(parts.size(), 5u);
  for (std::uint64_t number = 1; number <= 5; ++number)
    EXPECT_EQ(parts[number - 1],
              (amazon_rest::s3::SUploadResult{"\"e" + std::to_string(number) + "\"", number, number * 10}));
  // Waits for the last page's request to be printed. The check after it looks for something
  // absent, which would mean little before the output is complete.
  EXPECT_TRUE(s3test::WaitForOutput(*m_peer, "part-number-marker=4"));
  // The first page is asked without a marker instead of with a marker of 0.
  EXPECT_EQ(m_peer->output().find("part-number-marker=0"), std::string::npos);
}

// The "body <n> ..." lines the peer printed, without the request number.
std::vector<std::string> BodyChecks(const testsupport::peer_process_t& peer) { return PeerLines(peer, "body"); }

TEST_F(S3ClientFaultPeer, ConfigurationAndDeleteBodiesCarryTheDigestsOfExactlyTheBytesSent) {
  using amazon_rest::s3::EBucketVersioningStatus;
  // Each call is waited for before the next begins, so the peer's lines come in the order of the
  // calls and can be compared as a list.
  Bounded(m_client->PutBucketVersioning("cfg", amazon_rest::s3::SBucketVersioning(EBucketVersioningStatus::Enabled)));
  Bounded(m_client->PutBucketVersioning("cfg", amazon_rest::s3::SBucketVersioning(EBucketVersioningStatus::Suspended)));
  Bounded(m_client->PutBucketLifecycle("cfg", amazon_rest::s3::MakeArchiveRule("a b/", 7)));
  Bounded(m_client->PutBucketObjectLock("cfg", amazon_rest::s3::SBucketObjectLockConfig(
                                                   true, amazon_rest::s3::EObjectLockMode::Compliance, 0, false, 2)));
  Bounded(m_client->DeleteObjects("del-ok", Keys({"x y", "z"})));
  // Creating a bucket comes last because its body is the one sent without an MD5, which gives the
  // odd final entry in the list below.
  Bounded(m_client->PutBucket("cfg"));
  const std::string both = "md5=match sha256=match";
  EXPECT_EQ(BodyChecks(*m_peer), (std::vector<std::string>{both, both, both, both, both, "md5=absent sha256=match"}));
}

}  // namespace

namespace {

TEST_F(S3ClientFaultPeer, PartsCarryTheirMd5AndAnETagThatIsNotItFailsUnlessKmsEncrypts) {
  const auto data = s3test::Pattern(1000, 5);
  const std::string md5 = amazon_rest::ToHex(amazon_rest::CalcMd5(*data));
  // The peer answers both parts with the same fixed ETag. For the plain object that cannot be the
  // MD5 of these bytes, so the upload must fail and name both values.
  EXPECT_EQ(s3test::what_text([&] { Bounded(m_client->UploadPart("part-etag", "plain", "U1", 3, data)); }),
            "The service stored part 3 of object 'plain' with ETag \"0123456789abcdef0123456789abcdef\", which is not "
            "the MD5 \"" +
                md5 + "\" of the part sent");
  // Under KMS encryption an ETag is not the MD5 of the content, so the very same answer is
  // accepted and handed back with its quotes.
  const auto stored = Bounded(m_client->UploadPart("part-etag", "kms", "U1", 4, data));
  EXPECT_EQ(stored.ETag, "\"0123456789abcdef0123456789abcdef\"");
  // Both bodies reached the peer intact, so the first failure came from comparing the ETag and not
  // from damage on the way.
  EXPECT_EQ(PeerLines(*m_peer, "body"), (std::vector<std::string>{"md5=match sha256=match", "md5=match sha256=match"}));
}

TEST_F(S3ClientFaultPeer, CopyAnswered200WithAnErrorDocumentFails) {
  try {
    // The status is 200, so success and failure can be told apart only by reading the body.
    // Trusting the status would report a copy that does not exist.
    Bounded(m_client->CopyObject("copy-error", "src", "dst", amazon_rest::s3::EObjectStorageClass::Standard));
    ADD_FAILURE() << "no error";
  } catch (const CAmazonRestApiException& error) {
    EXPECT_EQ(error.GetErrorCode(), "InternalError");
    EXPECT_NE(std::string(error.what()).find("We encountered an internal error."), std::string::npos);
  }
}

// A service that keeps listing what it reported deleted would keep the
// sequential prefix delete asking for ever.
TEST_F(S3ClientFaultPeer, SequentialPrefixDeleteFailsWhenTheListingKeepsTheDeletedKeys) {
  s3test::s3_options_t options;
  // A page of two keys is a whole listing of the limit.
  options.multiObjectDeleteLimit = 2;
  s3test::LoadS3Options(options);
  // The task captures this shared pointer by value, so the client stays alive for it even if the
  // test stops waiting and leaves first.
  auto client = m_client;
  // On a thread of its own: the call waits on the calling thread.
  auto run = pplx::create_task([client] { client->DeleteObjectsInSequence("del-sticky", "").wait(); });
  // The second listing shows s0 again, and that is where the call gives up instead of deleting the
  // same keys once more.
  EXPECT_EQ(s3test::what_text([&] { Bounded(run); }),
            "The object listing of bucket 'del-sticky' under prefix '' still lists 's0' after it was deleted, so the "
            "delete does not take effect");
  // A single delete request proves that the check comes before any second delete is sent.
  EXPECT_EQ(DeleteRequests(*m_peer), (std::vector<std::string>{"s0,s1"}));
}

}  // namespace
