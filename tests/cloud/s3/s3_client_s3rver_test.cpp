// SPDX-License-Identifier: GPL-3.0-or-later
// The S3 client against the npm S3 server, which checks every request's
// signature: encoded keys and queries must be signed as they are sent.
#include <gtest/gtest.h>

#include <filesystem>

#include "cloud/rest_exception.h"
#include "cloud/s3_request_stats.h"
#include "tests/cloud/s3/s3_client_fixture.h"
#include "tests/support/bytes.h"
#include "tests/support/temp_dir.h"

namespace {

using amazon_rest::s3::EObjectStorageClass;
using amazon_rest::s3::ERequestTypes;
using s3test::Bounded;

// Runs the S3 client against a server process that is started anew for each test, so signatures
// are judged by a peer and not by the client's own code. SetUp builds the chain of server,
// endpoint and client, and the tests send their requests through that endpoint. One test takes
// awkward keys through upload, listing, whole and ranged reads and copies; the other signs with a
// wrong secret and counts the attempts. That second test changes shared options and sets them
// again at its end.
class S3ClientS3rver : public testing::Test {
 protected:
  void SetUp() override {
    // The order matters: the port can be asked for once the process exists, and the client needs
    // the finished endpoint.
    m_peer = s3test::StartS3rver(m_data.path());
    m_endpoint = "http://127.0.0.1:" + std::to_string(m_peer->port());
    m_client = s3test::MakeClient(m_endpoint);
  }

  s3test::short_waits_t m_waits;
  // Declared before the peer because members are destroyed in reverse order: the process object
  // goes first, then the directory it serves.
  testsupport::temp_dir_t m_data;
  std::unique_ptr<testsupport::peer_process_t> m_peer;
  std::string m_endpoint;
  std::shared_ptr<amazon_rest::s3::CAmazonS3RestApiClient> m_client;
};

TEST_F(S3ClientS3rver, OddKeysAreWrittenListedReadAndCopiedExactly) {
  const std::vector<std::string> keys = {"dir/a b+c/\xC3\xA9", "dir/100%", "dir/x?y=1", "dir/d e/\xC3\xA9"};
  // Lengths run from 100 to 103, so an object stored under another's key would show. The metadata
  // value skips the four characters of "dir/": "dir/x?y=1" gives "x?y".
  for (std::size_t i = 0; i < keys.size(); ++i)
    Bounded(m_client->PutObject("bucket", keys[i], s3test::Pattern(100 + i, static_cast<int>(i)),
                                EObjectStorageClass::Standard, {}, {{"name", keys[i].substr(4, 3)}}));
  s3test::ExpectListedKeys(Bounded(m_client->GetBucket("bucket", "dir/", "", "", 0)), keys);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    SCOPED_TRACE(keys[i]);
    const auto data = s3test::Pattern(100 + i, static_cast<int>(i));
    const std::vector<std::uint8_t> expected(data->begin(), data->end());
    EXPECT_TRUE(testsupport::same_bytes(Bounded(m_client->GetObject("bucket", keys[i], 0, 0, "")).Data, expected));
    // Offset 10 and length 5 mean bytes 10 to 14; the reported total must still be the full object
    // size, not 5.
    const auto range = Bounded(m_client->GetObject("bucket", keys[i], 10, 5, ""));
    EXPECT_TRUE(
        testsupport::same_bytes(range.Data, std::vector<std::uint8_t>(expected.begin() + 10, expected.begin() + 15)));
    EXPECT_EQ(range.TotalObjectSize, expected.size());
    // This server decodes "x-amz-copy-source" as a URI, which leaves "+",
    // "?" and "=" encoded; the moto tests copy those keys.
    if (keys[i].find_first_of("+?=") != std::string::npos) continue;
    // Reached for "dir/100%" and "dir/d e/\xC3\xA9", so percent, space and non-ASCII bytes are
    // covered in the copy source.
    Bounded(m_client->CopyObject("bucket", keys[i], "copies/" + keys[i], EObjectStorageClass::Standard));
    EXPECT_TRUE(
        testsupport::same_bytes(Bounded(m_client->GetObject("bucket", "copies/" + keys[i], 0, 0, "")).Data, expected));
  }
}

TEST_F(S3ClientS3rver, WrongSecretFailsAfterOneAttemptAsAnAccessError) {
  s3test::LoadS3Options({20, true});
  const auto& counters = amazon_rest::s3::CAmazonS3RestApiContext::GetCounters();
  // The counters are shared by the whole process, so the difference counts, not the absolute
  // value.
  const auto before = counters.requestCounts[ERequestTypes::GetObject].load();
  const auto client = std::make_shared<amazon_rest::s3::CAmazonS3RestApiClient>(
      m_endpoint, "us-east-1", s3test::MakeSigner(m_endpoint, "S3RVER", "wrong"),
      amazon_rest::s3::SCustomCertificates(), nullptr, false);
  try {
    Bounded(client->GetObject("bucket", "any", 0, 0, ""));
    // Without this line a request that succeeds would pass the test unnoticed.
    ADD_FAILURE() << "no error";
  } catch (const amazon_rest::CAmazonRestApiException& error) {
    EXPECT_EQ(error.GetStatusCode(), 403);
    EXPECT_EQ(error.GetErrorCode(), "SignatureDoesNotMatch");
    EXPECT_TRUE(error.IsAccessDenied());
  }
  // A retried request would make the difference 2 or more.
  EXPECT_EQ(counters.requestCounts[ERequestTypes::GetObject].load() - before, 1u);
  s3test::LoadS3Options({20, false});
}

}  // namespace
