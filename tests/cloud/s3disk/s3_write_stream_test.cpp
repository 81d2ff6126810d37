// SPDX-License-Identifier: GPL-3.0-or-later
// The multipart write stream against the npm S3 server, seen through the
// fault peer as a proxy: which parts are sent, copied or kept, and what the
// object holds at the end.
#include "cloud/s3disk/s3_write_stream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "tests/cloud/s3disk/s3disk_peer.h"
#include "tests/support/bytes.h"
#include "tests/support/exception_text.h"
#include "tests/support/thread_sleep.h"

namespace s3disk_test {
namespace {

using disklib::amazon_s3::CAmazonS3RestApiWriteStream;
using disklib::amazon_s3::PlanS3Parts;

constexpr std::uint64_t kPart = 32 * kMiB;

TEST(S3PartPlan, PartSizeKeepsTheHintWithinTenThousandPartsAndBuffersNearQuarterGiB) {
  struct case_t {
    std::uint64_t hint;
    std::uint64_t partSize;
    std::uint64_t concurrentParts;
  };
  const case_t cases[] = {
      {0, 33554432, 8},
      {335544320000ull, 33554432, 8},  // 10000 parts of 32 MiB
      {335544320001ull, 33554433, 8},
      {1099511627776ull, 109951163, 3},  // 1 TiB
      {5497558138880ull, 549755814, 2},  // 5 TiB: the option's minimum
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.hint);
    const auto plan = PlanS3Parts(c.hint, 2);
    EXPECT_EQ(plan.partSize, c.partSize);
    EXPECT_EQ(plan.concurrentParts, c.concurrentParts);
    EXPECT_LE((c.hint + plan.partSize - 1) / plan.partSize, 10000u);
  }
  EXPECT_EQ(PlanS3Parts(0, 12).concurrentParts, 12u);
}

TEST(S3WriteStream, AHintAbove5TiBIsRefusedBeforeAnUploadOpens) {
  s3disk_peer_t peer({true});
  const std::string what = testsupport::what_of(
      [&] { CAmazonS3RestApiWriteStream stream(peer.diskClient, "bucket", "big", 5497558138881ull); });
  EXPECT_NE(what.find("Object is too large ([5497558138881] bytes), Amazons S3 supports 5 TiB objects at most"),
            std::string::npos)
      << what;
  EXPECT_NE(what.find("[AmazonS3RestApiWriteStream] Failed to open Amazon S3 Rest API write stream. Bucket: [bucket], "
                      "Object: [big]"),
            std::string::npos)
      << what;
  EXPECT_TRUE(peer.Requests().empty());
}

// An offset from damaged metadata must not turn into thousands of copies.
TEST(S3WriteStream, AnAppendBeyondWhatTheObjectsPartsHoldIsRefusedBeforeAnyPart) {
  s3disk_peer_t peer({true});
  CAmazonS3RestApiWriteStream stream(peer.diskClient, "bucket", "obj", 0);
  stream.Write("abc", 3);
  const std::string what = testsupport::what_of([&] { stream.WriteZeros(335544320000ull - 2); });
  EXPECT_NE(what.find("[AmazonS3RestApiWriteStream] [335544319998] bytes at offset [3] would make the object larger "
                      "than [335544320000] bytes, the most its parts can hold"),
            std::string::npos)
      << what;
  EXPECT_TRUE(stream.IsBroken());
  EXPECT_TRUE(peer.Requests("^PUT ").empty());
}

TEST(S3WriteStream, EightyMiBGoesOutAsTwoFullPartsWhileWritingAndTheRestAtFinish) {
  s3disk_peer_t peer({true});
  const std::vector<char> bytes = Pattern(80 * kMiB, 1);
  {
    CAmazonS3RestApiWriteStream stream(peer.diskClient, "bucket", "obj", 0);
    EXPECT_EQ(stream.GetPartSize(), kPart);
    EXPECT_EQ(stream.GetConcurrentParts(), 8u);
    // In uneven pieces: parts are cut at the part size, not at the writes.
    std::uint64_t done = 0;
    for (std::uint64_t piece : {kMiB + 3, 40 * kMiB, 39 * kMiB - 3}) {
      stream.Write(bytes.data() + done, piece);
      done += piece;
    }
    EXPECT_EQ(stream.GetOffset(), 80 * kMiB);
    EXPECT_EQ(stream.GetBufferedBytes(), 16 * kMiB);
    ASSERT_TRUE(peer.WaitForRequests("^PUT /bucket/obj\\?partNumber=", 2));
    EXPECT_EQ(peer.Requests("partNumber=3"), std::vector<std::string>{});
    stream.Finish();
    stream.Finish();  // once only
    EXPECT_EQ(testsupport::first_msg_of([&] { stream.Write("x", 1); }),
              "[AmazonS3RestApiWriteStream] Stream is already closed");
  }
  const auto parts = peer.Requests("^PUT /bucket/obj\\?partNumber=");
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_NE(parts[2].find("partNumber=3&"), std::string::npos) << parts[2];
  EXPECT_NE(parts[2].find("size=16777216"), std::string::npos) << parts[2];
  EXPECT_EQ(peer.Requests("^POST /bucket/obj\\?uploadId=").size(), 1u);
  EXPECT_TRUE(testsupport::same_bytes(peer.Get("obj"), bytes));
}

TEST(S3WriteStream, ZerosOnAFreshStreamAreCopiedPartsOfTheTemplateAndTheRemainderIsBuffered) {
  s3disk_peer_t peer({true});
  std::string templateKey;
  {
    CAmazonS3RestApiWriteStream stream(peer.diskClient, "bucket", "zeros", 0);
    templateKey = stream.GetTemplateKey();
    EXPECT_TRUE(std::regex_match(
        templateKey, std::regex("zeros_template_\\{[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\}")))
        << templateKey;
    stream.WriteZeros(100 * kMiB);
    EXPECT_EQ(stream.GetOffset(), 100 * kMiB);
    EXPECT_EQ(stream.GetBufferedBytes(), 4 * kMiB);
    stream.WriteZeros(kMiB);  // the template is uploaded once
    stream.Write("end", 3);
    stream.Finish();
  }
  EXPECT_EQ(peer.Requests("^PUT /bucket/zeros_template_.* size=33554432$").size(), 1u);
  // Sent side by side: in any order.
  std::set<std::string> copied;
  for (const std::string& line : peer.Requests("^PUT /bucket/zeros\\?partNumber=.* copy$"))
    copied.insert(line.substr(0, line.find('&')));
  EXPECT_EQ(copied, (std::set<std::string>{"PUT /bucket/zeros?partNumber=1", "PUT /bucket/zeros?partNumber=2",
                                           "PUT /bucket/zeros?partNumber=3"}));
  EXPECT_EQ(peer.Requests("^PUT /bucket/zeros\\?partNumber=4&.* size=5242883$").size(), 1u);
  std::vector<char> expected(101 * kMiB, 0);
  expected.insert(expected.end(), {'e', 'n', 'd'});
  EXPECT_TRUE(testsupport::same_bytes(peer.Get("zeros"), expected));
  // The template went with the stream.
  EXPECT_EQ(peer.Keys(), std::vector<std::string>{"zeros"});
}

TEST(S3WriteStream, ZerosThatFitThePartBeingFilledStayInIt) {
  s3disk_peer_t peer({true});
  const std::vector<char> bytes = Pattern(20 * kMiB, 2);
  CAmazonS3RestApiWriteStream stream(peer.diskClient, "bucket", "mixed", 0);
  stream.Write(bytes.data(), bytes.size());
  stream.WriteZeros(10 * kMiB);
  EXPECT_EQ(stream.GetBufferedBytes(), 30 * kMiB);
  EXPECT_TRUE(peer.Requests("partNumber=").empty());
  EXPECT_EQ(peer.Requests("^PUT /bucket/mixed_template_").size(), 1u);
  stream.Finish();
  std::vector<char> expected = bytes;
  expected.resize(30 * kMiB, 0);
  EXPECT_TRUE(testsupport::same_bytes(peer.Get("mixed"), expected));
}

TEST(S3WriteStream, AStreamDestroyedOpenAbortsItsUploadAndRemovesTheTemplate) {
  SKIP_WITHOUT_MOTO();
  s3disk_peer_t peer({true, "", "", true});
  peer.Put("kept", {'o', 'l', 'd'});
  {
    CAmazonS3RestApiWriteStream stream(peer.diskClient, "bucket", "kept", 0);
    stream.Write("new", 3);
    stream.WriteZeros(kMiB);
    EXPECT_EQ(peer.OpenUploads(), 1u);
  }
  EXPECT_EQ(peer.Requests("^DELETE /bucket/kept\\?uploadId=").size(), 1u);
  EXPECT_EQ(peer.OpenUploads(), 0u);
  EXPECT_EQ(peer.Get("kept"), (std::vector<char>{'o', 'l', 'd'}));
  EXPECT_EQ(peer.Keys(), std::vector<std::string>{"kept"});
}

// The part keeps failing beyond the client's retries: the next collection
// (here Finish's) breaks the stream, the upload is aborted and the old object
// stays.
TEST(S3WriteStream, APartThatFailsBreaksTheStreamAtTheNextCollection) {
  SKIP_WITHOUT_MOTO();
  s3disk_peer_t peer({true, "^PUT /bucket/obj\\?partNumber=1&", "", true});
  peer.Put("obj", {'o', 'l', 'd'});
  const std::vector<char> bytes = Pattern(kPart + 10, 3);
  {
    CAmazonS3RestApiWriteStream stream(peer.diskClient, "bucket", "obj", 0);
    stream.Write(bytes.data(), bytes.size());
    const std::string what = testsupport::what_of([&] { stream.Finish(); });
    EXPECT_NE(what.find("[AmazonS3RestApiWriteStream] Failed to finish Amazon S3 Rest API write stream."),
              std::string::npos)
        << what;
    EXPECT_TRUE(stream.IsBroken());
    EXPECT_EQ(testsupport::first_msg_of([&] { stream.Write("x", 1); }),
              "[AmazonS3RestApiWriteStream] Stream is already closed");
  }
  EXPECT_GE(peer.Requests("^PUT /bucket/obj\\?partNumber=1&").size(), 2u) << "the client retried";
  EXPECT_TRUE(peer.Requests("^POST /bucket/obj\\?uploadId=").empty());
  EXPECT_EQ(peer.OpenUploads(), 0u);
  EXPECT_EQ(peer.Get("obj"), (std::vector<char>{'o', 'l', 'd'}));
}

TEST(S3WriteStream, AFailedPartSurfacesWhenTheWriterWaitsAndLaterWritesFindTheStreamBroken) {
  SKIP_WITHOUT_MOTO();
  s3disk_peer_t peer({true, "^PUT /bucket/obj\\?partNumber=1&", "", true});
  const std::vector<char> part = Pattern(kPart, 4);
  CAmazonS3RestApiWriteStream stream(peer.diskClient, "bucket", "obj", 0);
  stream.Write(part.data(), part.size());
  const std::string what = testsupport::what_of([&] { stream.Flush(); });
  EXPECT_NE(what.find("[AmazonS3RestApiWriteStream] Failed to flush. Bucket: [bucket], Object: [obj]"),
            std::string::npos)
      << what;
  EXPECT_EQ(testsupport::first_msg_of([&] { stream.Write("x", 1); }), "[AmazonS3RestApiWriteStream] Stream is broken");
  EXPECT_EQ(testsupport::first_msg_of([&] { stream.WriteZeros(1); }), "[AmazonS3RestApiWriteStream] Stream is broken");
  stream.Finish();  // aborts
  EXPECT_EQ(peer.OpenUploads(), 0u);
}

// Every buffer the pool may make is out uploading (the proxy holds the parts):
// the writer waits for one to come back before it fills another.
TEST(S3WriteStreamSlow, WithEveryBufferInFlightTheWriterWaitsForOne) {
  s3disk_peer_t peer({true, "", "^PUT /bucket/held\\?partNumber="});
  const std::vector<char> part = Pattern(kPart, 5);
  CAmazonS3RestApiWriteStream stream(peer.diskClient, "bucket", "held", 0);
  ASSERT_EQ(stream.GetConcurrentParts(), 8u);
  std::atomic<int> written{0};
  std::atomic<std::int64_t> writerId{0};
  std::thread writer([&] {
    writerId = testsupport::current_thread_id();
    for (int i = 0; i < 9; ++i) {
      stream.Write(part.data(), part.size());
      ++written;
    }
  });
  const std::string puts = "^PUT /bucket/held\\?partNumber=";
  // No ASSERT while the writer runs: it must be joined.
  EXPECT_TRUE(peer.WaitForRequests(puts, 8));
  // Eight parts are out; the ninth has no buffer to go into, and the writer
  // waits for one however long it takes. A writer that does not wait sends
  // the ninth part and ends instead.
  const auto ninthOut = [&] { return written.load() == 9 || peer.Requests(puts).size() > 8; };
  EXPECT_TRUE(peer.WaitFor([&] { return written.load() == 8 || ninthOut(); }));
  EXPECT_TRUE(testsupport::wait_until_sleeping(writerId, ninthOut)) << "the writer did not wait";
  EXPECT_EQ(written.load(), 8);
  EXPECT_EQ(peer.Requests(puts).size(), 8u);
  std::ofstream(peer.releaseFile) << "go";
  writer.join();
  EXPECT_EQ(written.load(), 9);
  stream.Finish();
  EXPECT_EQ(peer.Size("held"), 9 * kPart);
  // The ninth part went out only once a held one had been let go.
  const std::string output = peer.proxy->output();
  const auto ninth = output.find(" PUT /bucket/held?partNumber=9&");
  ASSERT_NE(ninth, std::string::npos) << output;
  EXPECT_LT(output.find("\nreleased "), ninth) << output;
}

}  // namespace
}  // namespace s3disk_test
