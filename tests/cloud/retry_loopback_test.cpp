// SPDX-License-Identifier: GPL-3.0-or-later
// Retries through a real HTTP client against a loopback peer.
#include <gtest/gtest.h>

#include <cpprest/http_client.h>

#include <mutex>
#include <regex>
#include <thread>

#include "cloud/request_body.h"
#include "cloud/rest_helpers.h"
#include "cloud/retry_policy.h"
#include "cloud/s3_request_stats.h"
#include "cloud/throttled_stream_buf.h"
#include "core/perf/event_ids.h"
#include "core/perf/perf_event.h"
#include "tests/support/map_options.h"
#include "tests/support/peer_process.h"
#include "tests/support/time_bounds.h"

namespace {

using amazon_rest::CAmazonRestApiException;
using amazon_rest::SRetryRequestTimeout;

// Records the ids of the retry events in the order they are logged.
class event_recorder_t : public perf::i_perf_event_sink_t {
 public:
  bool IsStarted() const override { return true; }
  bool IsEnabled(std::int32_t id) const override {
    // Compares groups rather than single ids, so an event added later to the group of
    // kEvtRestAttemptFailed would also appear in the exact sequences the tests expect.
    return perf::EventGroup(id) == perf::EventGroup(perf::kEvtRestAttemptFailed);
  }
  bool IsGroupEnabled(std::int32_t id) const override { return IsEnabled(id); }
  void WriteEvent(std::int32_t id, std::uint64_t, const void*) override {
    // WriteEvent records whatever it is handed and leaves the filtering to IsEnabled. Attempts
    // continue on the task library's threads while the test thread may be reading, so both sides
    // take the lock and Ids returns a copy.
    std::lock_guard lock(m_lock);
    m_ids.push_back(id);
  }
  void Flush() override {}
  std::vector<std::int32_t> Ids() const {
    std::lock_guard lock(m_lock);
    return m_ids;
  }

 private:
  mutable std::mutex m_lock;
  std::vector<std::int32_t> m_ids;
};

// Each test starts its own peer process, sends through Sender and waits in Bounded; it then checks
// the peer's printed lines against the recorded events. SetUp changes settings that outlive the
// fixture (the delay base, the event sink, the counter option), so TearDown has to put them back
// for the tests that follow.
class RetryLoopback : public testing::Test {
 protected:
  void SetUp() override {
    // A short base keeps the waits between attempts small. The 60000 ms budgets below are then far
    // from spent and do not decide the outcome.
    amazon_rest::detail::SetRetryBaseDelayMs(20);
    m_previousSink = perf::SetPerfEventSink(m_events);
    testsupport::load_bool_option("IsS3RequestCounterEnabled", true);
  }
  void TearDown() override {
    // The option goes to false, not to a remembered value, so a later test that needs the counter
    // must switch it on itself.
    testsupport::load_bool_option("IsS3RequestCounterEnabled", false);
    perf::SetPerfEventSink(m_previousSink);
    amazon_rest::detail::SetRetryBaseDelayMs(amazon_rest::kRetryBaseDelayMs);
  }

  // Starts the script with its mode as an argument. The group in the pattern captures the port
  // from the line the peer prints once it listens, and the tests build the client's address from
  // that port.
  std::unique_ptr<testsupport::peer_process_t> StartPeer(const std::string& mode, const std::string& sha = "") {
    std::vector<std::string> argv = {"/usr/bin/python3",
                                     std::string(EXTRACT_SOURCE_DIR) + "/tests/fixtures/cloud/retry_peer.py", mode};
    // The digest is an optional extra argument: without one the script sees its mode alone.
    if (!sha.empty()) argv.push_back(sha);
    return std::make_unique<testsupport::peer_process_t>(argv, R"(listening on 127\.0\.0\.1:(\d+))");
  }

  // As the S3 client sends: a bounded throttled response buffer, the whole
  // body awaited, an error status turned into the REST exception.
  static amazon_rest::send_request_t Sender(int port) {
    web::http::client::http_client_config config;
    // Limits a single request to 20 seconds, below the 60 that Bounded gives the whole chain, so a
    // silent peer shows up as an HTTP failure before the chain itself is given up.
    config.set_timeout(testsupport::seconds_bound(20));
    auto client =
        std::make_shared<web::http::client::http_client>(web::uri("http://127.0.0.1:" + std::to_string(port)), config);
    // The shared pointer is captured by value, so the client lives as long as the returned
    // function and every attempt goes through the same client.
    return [client](web::http::http_request request) {
      // A new stream is made on each call. Bytes left by an attempt that broke off mid-body
      // therefore cannot end up in front of the next answer. The limit is 1 MiB, and the
      // throttling context is null.
      request.set_response_stream(Concurrency::streams::ostream(cpprest::CThrottledStreamBuf<unsigned char>(
          std::shared_ptr<io::CNetworkTrottlingCtx>(), std::uint64_t{1} << 20)));
      // The request task completes once the headers are in. Waiting for content_ready makes a body
      // cut by the connection fail this chain instead of passing as a success.
      return client->request(request)
          .then([](web::http::http_response response) { return response.content_ready(); })
          .then([](web::http::http_response response) {
            // The HTTP client reports an error status as an ordinary response, so it is turned
            // into an exception here. Message and code stay empty, which leaves the retry decision
            // to the status alone.
            if (response.status_code() >= 400) throw CAmazonRestApiException(response.status_code(), "", "", "", false);
            return response;
          });
    };
  }

  template <class T>
  static T Bounded(pplx::task<T> task) {
    const auto deadline = std::chrono::steady_clock::now() + testsupport::seconds_bound(60);
    // Polls instead of calling get at once, because get would block without limit if the chain
    // never finished.
    while (!task.is_done() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!task.is_done()) throw std::runtime_error("the request chain did not end in time");
    // get rethrows the exception that ended the chain with its own type, which the catch clauses
    // of the tests depend on.
    return task.get();
  }

  static int Requests(const testsupport::peer_process_t& peer) {
    const std::string output = peer.output();
    int count = 0;
    // Counts the word with its trailing blank and resumes one character past each hit; "request 1
    // ..." followed by "request 2 ..." gives 2.
    for (std::size_t at = output.find("request "); at != std::string::npos; at = output.find("request ", at + 1))
      ++count;
    return count;
  }

  // gtest builds a new fixture object for each test, so every test starts with an empty recording.
  std::shared_ptr<event_recorder_t> m_events = std::make_shared<event_recorder_t>();
  std::shared_ptr<perf::i_perf_event_sink_t> m_previousSink;
};

TEST_F(RetryLoopback, ServerErrorsAreRetriedWithTheWholeBodyUntilSuccess) {
  auto data = std::make_shared<cnt::array_t<char>>(300000);
  // The values begin 0, 16, 32, 49 and repeat after 2048 bytes, so a body that is shifted or has
  // blocks swapped within that span gives another digest.
  for (std::size_t i = 0; i < data->size(); ++i) (*data)[i] = static_cast<char>((i * 131) >> 3);
  // The digest goes to the peer on its command line, so the peer can judge each body it receives
  // by itself; the body=ok matched below is its verdict.
  const std::string sha = amazon_rest::CalcSha256Hex(*data);
  // Two failures and then a success make three requests in all.
  auto peer = StartPeer("statuses=500,500,200", sha);
  const amazon_rest::CRequestBody body(data, std::make_shared<io::CNetworkTrottlingCtx>());
  web::http::http_request request(web::http::methods::PUT);
  request.set_request_uri(web::uri("/bucket/key?partNumber=1"));
  request.headers().add("Host", "127.0.0.1");
  // The counter is shared by everything in the process, so the test works with the difference and
  // not the total.
  const std::uint64_t sentBefore = amazon_rest::s3::CAmazonS3RestApiContext::GetCounters().sentBytes.load();

  const auto response =
      Bounded(amazon_rest::WithRetry(SRetryRequestTimeout(60000), request, body, Sender(peer->port())));

  EXPECT_EQ(response.status_code(), 200);
  // The answer can reach the client before the peer's printed line has been collected, so the test
  // waits for the third line before it counts.
  ASSERT_TRUE(peer->wait_for("request 3 ", 10)) << peer->output();
  EXPECT_EQ(Requests(*peer), 3);
  // Every attempt has to show the query string, a matching digest and the full length. A retry
  // that went on from where the previous attempt stopped reading the body would show fewer than
  // 300000 bytes.
  const std::regex whole("request [123] PUT /bucket/key\\?partNumber=1 body=ok length=300000");
  const std::string output = peer->output();
  EXPECT_EQ(std::distance(std::sregex_iterator(output.begin(), output.end(), whole), std::sregex_iterator()), 3)
      << output;
  // Each attempt counts the body and the request's text form, as the template has it.
  const std::uint64_t sent = amazon_rest::s3::CAmazonS3RestApiContext::GetCounters().sentBytes.load() - sentBefore;
  EXPECT_EQ(sent, 3 * (data->size() + request.to_string().size()));
  // Each of the two failures gives three events (failed, scheduled, started) and the last attempt
  // gives one, seven in total. The order matters as well as the count.
  const std::vector<std::int32_t> expected = {perf::kEvtRestAttemptFailed,   perf::kEvtRestRetryScheduled,
                                              perf::kEvtRestRetryStarted,    perf::kEvtRestAttemptFailed,
                                              perf::kEvtRestRetryScheduled,  perf::kEvtRestRetryStarted,
                                              perf::kEvtRestAttemptSucceeded};
  EXPECT_EQ(m_events->Ids(), expected);
}

TEST_F(RetryLoopback, AnswerCutMidBodyIsRetriedAsATransportError) {
  auto peer = StartPeer("cut");
  web::http::http_request request(web::http::methods::GET);
  request.set_request_uri(web::uri("/bucket/key"));
  try {
    // The budget is only 100 ms because this peer never gives a whole answer: the chain has to run
    // out of budget and then throw the last transport error.
    Bounded(
        amazon_rest::WithRetry(SRetryRequestTimeout(100), request, amazon_rest::CRequestBody(), Sender(peer->port())));
    ADD_FAILURE() << "a cut answer succeeded";
  } catch (const web::http::http_exception&) {
  }
  // The delays are random within their range, so the number of attempts that fit in the budget
  // varies. Two requests already prove that a retry took place.
  EXPECT_GE(Requests(*peer), 2) << peer->output();
}

TEST_F(RetryLoopback, NotFoundIsNotRetried) {
  auto peer = StartPeer("statuses=404");
  web::http::http_request request(web::http::methods::GET);
  request.set_request_uri(web::uri("/bucket/missing"));
  try {
    Bounded(amazon_rest::WithRetry(SRetryRequestTimeout(60000), request, amazon_rest::CRequestBody(),
                                   Sender(peer->port())));
    ADD_FAILURE() << "404 succeeded";
  } catch (const CAmazonRestApiException& e) {
    EXPECT_EQ(e.GetStatusCode(), 404);
  }
  EXPECT_EQ(Requests(*peer), 1) << peer->output();
  // A lone failure event shows that no retry was even scheduled, which the request count by itself
  // would not tell.
  const std::vector<std::int32_t> expected = {perf::kEvtRestAttemptFailed};
  EXPECT_EQ(m_events->Ids(), expected);
}

TEST_F(RetryLoopback, BodyPastTheResponseLimitFailsTheAttempt) {
  auto peer = StartPeer("statuses=200");
  // Uses a plain client without Sender or WithRetry, so the failure comes from the limited buffer
  // itself and not from the retry code.
  web::http::client::http_client client(web::uri("http://127.0.0.1:" + std::to_string(peer->port())));
  web::http::http_request request(web::http::methods::GET);
  request.set_response_stream(Concurrency::streams::ostream(
      cpprest::CThrottledStreamBuf<unsigned char>(std::shared_ptr<io::CNetworkTrottlingCtx>(), std::uint64_t{8})));
  try {
    // The limit of 8 bytes is reached while the body is being stored, so the test waits for the
    // body as well as for the headers.
    Bounded(client.request(request).then([](web::http::http_response r) { return r.content_ready(); }));
    ADD_FAILURE() << "a body past the limit was taken";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("limit of 8 bytes"), std::string::npos) << e.what();
  }
}

}  // namespace
