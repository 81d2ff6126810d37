// SPDX-License-Identifier: GPL-3.0-or-later
// The S3 client on WinHTTP against the npm S3 server on the Linux side
// (kept by CTest steps), which checks every request's signature.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cloud/s3/s3_client.h"
#include "tests/cloud/s3/s3_client_fixture.h"
#include "tests/support/bytes.h"
#include "tests/support/peer_keeper.h"

// <wingdi.h>, under the support headers, would rename the client's GetObject.
#undef GetObject

namespace {

using amazon_rest::s3::EObjectStorageClass;
using s3test::Bounded;

// Each char is converted to std::uint8_t modulo 256, so a byte above 127 keeps its bit pattern
// whether or not char is signed. The pointer is dereferenced unchecked and must not be null.
std::vector<std::uint8_t> Bytes(const std::shared_ptr<cnt::array_t<char>>& data) {
  return std::vector<std::uint8_t>(data->begin(), data->end());
}

class WinS3Client : public testing::Test {
 protected:
  void SetUp() override {
    m_client = s3test::MakeClient("http://127.0.0.1:" + std::to_string(testsupport::kept_peer_port("cloud_s3rver")));
  }

  // Declared before m_client, so it is constructed before SetUp makes the client and destroyed
  // after the client's pointer is released.
  s3test::short_waits_t m_waits;
  std::shared_ptr<amazon_rest::s3::CAmazonS3RestApiClient> m_client;
};

TEST_F(WinS3Client, AKeyWithAccentsAndACjkCharacterIsPutListedAndReadBackEqual) {
  // The key is spelled as UTF-8 bytes, so the test does not depend on the source file's encoding.
  const std::string key = "win/texts/caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC.bin";
  const auto data = s3test::Pattern(3000, 7);
  // The metadata value stays ASCII because the npm server reads header bytes as Latin-1 and would
  // compute another signature for a non-ASCII one.
  Bounded(m_client->PutObject("bucket", key, data, EObjectStorageClass::Standard, {}, {{"note", "plain"}}));
  // No other test here writes under this prefix, so the listing must hold this key alone.
  s3test::ExpectListedKeys(Bounded(m_client->GetBucket("bucket", "win/texts/", "", "", 0)), {key});
  EXPECT_TRUE(testsupport::same_bytes(Bounded(m_client->GetObject("bucket", key, 0, 0, "")).Data, Bytes(data)));
}

TEST_F(WinS3Client, ObjectOperationsWriteReadCopyAndDelete) {
  const auto data = s3test::Pattern(5000, 3);
  Bounded(m_client->PutObject("bucket", "win/ops/a", data, EObjectStorageClass::Standard, {}, {}));
  // Offset 100 and length 50 select bytes 100 to 149; the end iterator at 150 below is exclusive.
  // Offset 0 with length 0, as in the other reads, fetches the whole object.
  const auto range = Bounded(m_client->GetObject("bucket", "win/ops/a", 100, 50, ""));
  EXPECT_TRUE(testsupport::same_bytes(range.Data, std::vector<std::uint8_t>(data->begin() + 100, data->begin() + 150)));
  // A ranged read still reports the size of the whole object, 5000, not the 50 bytes returned.
  EXPECT_EQ(range.TotalObjectSize, 5000u);
  EXPECT_EQ(Bounded(m_client->GetObjectHead("bucket", "win/ops/a", "")).TotalObjectSize, 5000u);
  Bounded(m_client->CopyObject("bucket", "win/ops/a", "win/ops/b", EObjectStorageClass::Standard));
  EXPECT_TRUE(testsupport::same_bytes(Bounded(m_client->GetObject("bucket", "win/ops/b", 0, 0, "")).Data, Bytes(data)));
  // Deleting the source after the copy shows that the copy stands on its own.
  Bounded(m_client->DeleteObject("bucket", "win/ops/a", ""));
  EXPECT_FALSE(Bounded(m_client->IsObjectExist("bucket", "win/ops/a")));
  EXPECT_TRUE(Bounded(m_client->IsObjectExist("bucket", "win/ops/b")));
}

TEST_F(WinS3Client, AMultipartUploadJoinsAnUploadedAndACopiedPart) {
  // S3 requires at least 5 MiB (5242880 bytes) of every part but the last, so only the second part
  // may be as small as 2000 bytes.
  const std::size_t partSize = 5 * 1024 * 1024;
  const auto first = s3test::Pattern(partSize, 11);
  const auto source = s3test::Pattern(4000, 12);
  Bounded(m_client->PutObject("bucket", "win/mp/source", source, EObjectStorageClass::Standard, {}, {}));
  const auto upload = Bounded(m_client->MultipartUploadInit("bucket", "win/mp/whole", EObjectStorageClass::Standard));
  amazon_rest::s3::SUploadResultList parts;
  parts.Parts.push_back(Bounded(m_client->UploadPart("bucket", "win/mp/whole", upload.UploadId, 1, first)));
  // Part 2 takes 2000 bytes from offset 1000, that is source bytes 1000 to 2999. The joined object
  // is 5242880 + 2000 = 5244880 bytes long.
  parts.Parts.push_back(Bounded(
      m_client->UploadPartCopy("bucket", "win/mp/whole", upload.UploadId, 2, "bucket", "win/mp/source", 1000, 2000)));
  Bounded(m_client->MultipartUploadFinish("bucket", "win/mp/whole", upload.UploadId, parts));
  std::vector<std::uint8_t> expected = Bytes(first);
  expected.insert(expected.end(), source->begin() + 1000, source->begin() + 3000);
  EXPECT_TRUE(testsupport::same_bytes(Bounded(m_client->GetObject("bucket", "win/mp/whole", 0, 0, "")).Data, expected));
}

// WinHTTP under wine takes an answer that ends before its Content-Length as
// whole: the client refuses it as a transport error and tries again.
TEST(WinS3ClientCut, AnAnswerCutMidwayIsRetriedAsATransportError) {
  s3test::s3_options_t options;
  // Room for a second attempt on a loaded machine, where wine takes
  // seconds over the first.
  options.retryTotalTimeoutSec = 5;
  // The options are filled in first because they are handed over here, before the client is made.
  s3test::short_waits_t waits(options);
  const auto client =
      s3test::MakeClient("http://127.0.0.1:" + std::to_string(testsupport::kept_peer_port("cloud_retry_cut")));
  try {
    const auto data = Bounded(client->GetObject("bucket", "key", 0, 0, ""));
    ADD_FAILURE() << "a cut answer was taken, " << data.Data.size() << " bytes";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("The answer ended after 10 of the 1000 body bytes it announced."),
              std::string::npos)
        << e.what();
  }
  // The peer prints each request before it answers it.
  const std::string seen = testsupport::kept_peer_output("cloud_retry_cut");
  int requests = 0;
  // Each search resumes one character past the last match, so every printed request counts once.
  // The check below is a lower bound, since the number of attempts that fit into the retry time
  // varies.
  for (auto at = seen.find("request "); at != std::string::npos; at = seen.find("request ", at + 1)) ++requests;
  EXPECT_GE(requests, 2) << seen;
}

}  // namespace
