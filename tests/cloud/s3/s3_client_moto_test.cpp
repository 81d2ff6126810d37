// The S3 client and its registry against a local moto server.
#include <gtest/gtest.h>

#include <cstdlib>

#include "cloud/rest_exception.h"
#include "cloud/rest_helpers.h"
#include "cloud/s3/s3_client_registry.h"
#include "cloud/s3_request_stats.h"
#include "tests/cloud/s3/s3_client_fixture.h"
#include "tests/logging/log_capture.h"

namespace {

using amazon_rest::s3::CAmazonS3RestApiClient;
using amazon_rest::s3::EAddressingStyle;
using amazon_rest::s3::EObjectLockMode;
using amazon_rest::s3::EObjectStorageClass;
using amazon_rest::s3::ERequestTypes;
using amazon_rest::s3::SObjectLockInfo;
using s3test::Bounded;

std::unique_ptr<testsupport::peer_process_t> StartMoto(bool ignoreSubdomainBucketName = false) {
  if (std::system("python3 -c 'import moto.server' >/dev/null 2>&1") != 0)
    throw std::runtime_error("moto is missing: the python3 first on PATH cannot import moto.server");
  std::vector<std::string> argv = {"env"};
  if (ignoreSubdomainBucketName) argv.push_back("S3_IGNORE_SUBDOMAIN_BUCKETNAME=true");
  for (const char* word : {"python3", "-m", "moto.server", "-H", "127.0.0.1", "-p", "0"}) argv.emplace_back(word);
  return std::make_unique<testsupport::peer_process_t>(argv, R"(Running on http://127\.0\.0\.1:(\d+))", 60);
}

std::vector<std::uint8_t> Bytes(const cnt::array_t<char>& data, std::size_t from = 0, std::size_t count = ~0ull) {
  const std::size_t end = std::min(data.size(), count == ~0ull ? data.size() : from + count);
  return std::vector<std::uint8_t>(data.begin() + from, data.begin() + end);
}

class S3ClientMoto : public testing::Test {
 protected:
  static void SetUpTestSuite() { s_moto = StartMoto(); }
  static void TearDownTestSuite() { s_moto.reset(); }

  void SetUp() override {
    m_endpoint = "http://127.0.0.1:" + std::to_string(s_moto->port());
    m_client = s3test::MakeClient(m_endpoint);
  }

  // Bucket set-up goes through the client's own request path.
  void CreateBucket(const std::string& bucket, bool objectLock = false, bool versioning = false) {
    auto request = m_client->MakeHttpRequest(web::http::methods::PUT, m_client->MakeBucketUriBuilder(bucket), bucket);
    if (objectLock) request.headers().add("x-amz-bucket-object-lock-enabled", "true");
    Bounded(m_client->MakeRequest(request, ERequestTypes::PutBucket, amazon_rest::CRequestBody(), ""));
    if (!versioning) return;
    auto builder = m_client->MakeBucketUriBuilder(bucket);
    builder.append_query("versioning", false);
    std::string document = "<VersioningConfiguration><Status>Enabled</Status></VersioningConfiguration>";
    const std::string hash = amazon_rest::ToHex(amazon_rest::CalcSha256(document));
    Bounded(m_client->MakeRequest(m_client->MakeHttpRequest(web::http::methods::PUT, builder, bucket),
                                  ERequestTypes::PutBucketVersioning, amazon_rest::CRequestBody(std::move(document)),
                                  hash));
  }

  void Put(const std::string& bucket, const std::string& key, std::shared_ptr<cnt::array_t<char>> data) {
    Bounded(m_client->PutObject(bucket, key, std::move(data), EObjectStorageClass::Standard, SObjectLockInfo(), {}));
  }

  s3test::short_waits_t m_waits;
  static std::unique_ptr<testsupport::peer_process_t> s_moto;
  std::string m_endpoint;
  std::shared_ptr<CAmazonS3RestApiClient> m_client;
};

std::unique_ptr<testsupport::peer_process_t> S3ClientMoto::s_moto;

TEST_F(S3ClientMoto, ObjectsAreWrittenWithMetadataAndLockReadWholeOrRangedCopiedRetainedAndDeleted) {
  CreateBucket("locked", true, true);
  const auto data = s3test::Pattern(1000, 3);
  const SObjectLockInfo lock(true, EObjectLockMode::Governance, "2040-01-01T00:00:00Z", true);
  const auto put =
      Bounded(m_client->PutObject("locked", "obj", data, EObjectStorageClass::Standard, lock, {{"owner", "x"}}));
  EXPECT_FALSE(put.VersionId.empty());

  const auto whole = Bounded(m_client->GetObject("locked", "obj", 0, 0, ""));
  EXPECT_EQ(whole.Data, Bytes(*data));
  EXPECT_EQ(whole.Offset, 0u);
  EXPECT_EQ(whole.TotalObjectSize, 1000u);
  EXPECT_EQ(whole.VersionId, put.VersionId);
  EXPECT_FALSE(whole.LockInfo.has_value());

  const auto first = Bounded(m_client->GetObject("locked", "obj", 0, 10, ""));
  EXPECT_EQ(first.Data, Bytes(*data, 0, 10));
  EXPECT_EQ(first.Offset, 0u);
  EXPECT_EQ(first.TotalObjectSize, 1000u);
  const auto tail = Bounded(m_client->GetObject("locked", "obj", 100, 0, put.VersionId));
  EXPECT_EQ(tail.Data, Bytes(*data, 100));
  EXPECT_EQ(tail.Offset, 100u);

  const auto head = Bounded(m_client->GetObjectHead("locked", "obj", ""));
  EXPECT_EQ(head.TotalObjectSize, 1000u);
  EXPECT_TRUE(head.Data.empty());
  EXPECT_EQ(head.Metadata, (std::map<std::string, std::string>{{"owner", "x"}}));
  EXPECT_EQ(head.VersionId, put.VersionId);
  ASSERT_TRUE(head.LockInfo.has_value());
  EXPECT_EQ(*head.LockInfo, lock);

  EXPECT_TRUE(Bounded(m_client->IsObjectExist("locked", "obj")));
  EXPECT_FALSE(Bounded(m_client->IsObjectExist("locked", "absent")));

  Bounded(m_client->CopyObject("locked", "obj", "copy", EObjectStorageClass::Standard));
  EXPECT_EQ(Bounded(m_client->GetObject("locked", "copy", 0, 0, "")).Data, Bytes(*data));

  Bounded(m_client->PutObjectRetention("locked", "obj", EObjectLockMode::Compliance, "2041-01-01T00:00:00Z",
                                       put.VersionId));
  const auto retained = Bounded(m_client->GetObjectHead("locked", "obj", put.VersionId));
  ASSERT_TRUE(retained.LockInfo.has_value());
  EXPECT_EQ(retained.LockInfo->Mode, EObjectLockMode::Compliance);
  EXPECT_EQ(retained.LockInfo->RetainUntilDate, "2041-01-01T00:00:00Z");

  CreateBucket("plain");
  Put("plain", "gone", data);
  Bounded(m_client->DeleteObject("plain", "gone", ""));
  EXPECT_FALSE(Bounded(m_client->IsObjectExist("plain", "gone")));
}

TEST_F(S3ClientMoto, KeysWithBlanksPlusPercentQueryAndAccentsAreWrittenListedReadAndCopiedExactly) {
  CreateBucket("odd");
  const std::vector<std::string> keys = {"dir/a b+c/\xC3\xA9", "dir/100%", "dir/x?y=1"};
  for (std::size_t i = 0; i < keys.size(); ++i) Put("odd", keys[i], s3test::Pattern(64, static_cast<int>(i)));
  s3test::ExpectListedKeys(Bounded(m_client->GetBucket("odd", "dir/", "", "", 0)), keys);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    SCOPED_TRACE(keys[i]);
    const auto expected = Bytes(*s3test::Pattern(64, static_cast<int>(i)));
    EXPECT_EQ(Bounded(m_client->GetObject("odd", keys[i], 0, 0, "")).Data, expected);
    Bounded(m_client->CopyObject("odd", keys[i], "copies/" + keys[i], EObjectStorageClass::Standard));
    EXPECT_EQ(Bounded(m_client->GetObject("odd", "copies/" + keys[i], 0, 0, "")).Data, expected);
  }
  EXPECT_THROW(m_client->CopyObject("odd", "", "copies/empty", EObjectStorageClass::Standard), exc::runtime_exc_t);
}

TEST_F(S3ClientMoto, VersionsPagesListDeleteMarkersBeforeVersions) {
  CreateBucket("versioned", false, true);
  Put("versioned", "k", s3test::Pattern(10, 1));
  Put("versioned", "k", s3test::Pattern(10, 2));
  Bounded(m_client->DeleteObject("versioned", "k", ""));
  Put("versioned", "j", s3test::Pattern(10, 3));
  const auto versions = Bounded(m_client->GetBucketObjectVersions("versioned", "", "", "", "", 0));
  ASSERT_EQ(versions.Versions.size(), 4u);
  EXPECT_TRUE(versions.Versions[0].IsDeleteMarker);
  EXPECT_EQ(versions.Versions[0].Key, "k");
  for (std::size_t i = 1; i < versions.Versions.size(); ++i) EXPECT_FALSE(versions.Versions[i].IsDeleteMarker) << i;
  EXPECT_FALSE(versions.IsTruncated);
}

TEST_F(S3ClientMoto, RegistryClientsReadThroughEitherStyleAndTheProbeRecordsBoth) {
  CreateBucket("probe");
  Put("probe", "k", s3test::Pattern(20, 5));
  auto& registry = amazon_rest::s3::GetS3ClientRegistry();
  util::guid_t id;
  util::astr_to_guid("{6b1d2f60-0c1e-4a52-9e77-3f1a2b3c4d01}", id);
  amazon_rest::s3::RegisterS3Client(registry, id, m_endpoint, "us-east-1", "a", "b", "", {},
                                    EAddressingStyle::VirtualHostedStyle);
  const auto virtualClient = amazon_rest::s3::CreateS3Client(registry, id, nullptr);
  EXPECT_TRUE(virtualClient->IsVirtualHostedStyle());
  EXPECT_EQ(Bounded(virtualClient->GetObject("probe", "k", 0, 0, "")).Data, Bytes(*s3test::Pattern(20, 5)));

  amazon_rest::s3::RegisterS3Client(registry, id, m_endpoint, "us-east-1", "a", "b", "", {},
                                    EAddressingStyle::NotTested);
  EXPECT_EQ(amazon_rest::s3::DetectS3AddressingStyle(registry, id, "probe", nullptr), EAddressingStyle::Both);
  const std::string before = s_moto->output();
  EXPECT_EQ(amazon_rest::s3::DetectS3AddressingStyle(registry, id, "probe", nullptr), EAddressingStyle::Both);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(s_moto->output(), before);
}

// Starts a second server and waits out a failed probe: several seconds.
TEST(S3ClientMotoSlowSubdomains, ProbeRecordsPathStyleAloneWhenBucketsInHostNamesAreIgnored) {
  s3test::short_waits_t waits;
  auto moto = StartMoto(true);
  const std::string endpoint = "http://127.0.0.1:" + std::to_string(moto->port());
  auto client = s3test::MakeClient(endpoint);
  auto request = client->MakeHttpRequest(web::http::methods::PUT, client->MakeBucketUriBuilder("only"), "only");
  Bounded(client->MakeRequest(request, ERequestTypes::PutBucket, amazon_rest::CRequestBody(), ""));
  auto& registry = amazon_rest::s3::GetS3ClientRegistry();
  util::guid_t id;
  util::astr_to_guid("{6b1d2f60-0c1e-4a52-9e77-3f1a2b3c4d02}", id);
  amazon_rest::s3::RegisterS3Client(registry, id, endpoint, "us-east-1", "a", "b", "", {}, EAddressingStyle::NotTested);
  log_capture_t log;
  EXPECT_EQ(amazon_rest::s3::DetectS3AddressingStyle(registry, id, "only", nullptr), EAddressingStyle::PathStyle);
  const std::string text = log.text();
  EXPECT_NE(text.find("Failed to test virtual hosted style access for [" + endpoint + "]"), std::string::npos) << text;
  EXPECT_EQ(text.find("Failed to test path style access"), std::string::npos) << text;
}

// Writes 2,500 objects first: several seconds.
class S3ClientMotoSlow : public S3ClientMoto {};

TEST_F(S3ClientMotoSlow, ListingsFollowPagesUpToTheLimit) {
  CreateBucket("many");
  const auto data = s3test::Pattern(1, 0);
  for (int batch = 0; batch < 50; ++batch) {
    std::vector<pplx::task<amazon_rest::s3::SPutObjectResult>> puts;
    for (int i = 0; i < 50; ++i) {
      char key[16];
      std::snprintf(key, sizeof(key), "k%05d", batch * 50 + i);
      puts.push_back(m_client->PutObject("many", key, data, EObjectStorageClass::Standard, SObjectLockInfo(), {}));
    }
    for (auto& put : puts) Bounded(put);
  }
  s3test::LoadS3Options({20, true});
  const auto& counters = amazon_rest::s3::CAmazonS3RestApiContext::GetCounters();
  const auto listings = [&] { return counters.requestCounts[ERequestTypes::GetBucket].load(); };

  auto before = listings();
  const auto all = Bounded(m_client->GetBucket("many", "", "", "", 0));
  EXPECT_EQ(listings() - before, 3u);
  EXPECT_EQ(all.Contents.size(), 2500u);
  EXPECT_FALSE(all.IsTruncated);
  EXPECT_EQ(all.Contents.back().Key, "k02499");

  before = listings();
  const auto limited = Bounded(m_client->GetBucket("many", "", "", "", 1500));
  EXPECT_EQ(listings() - before, 2u);
  EXPECT_EQ(limited.Contents.size(), 1500u);
  EXPECT_TRUE(limited.IsTruncated);
  EXPECT_FALSE(limited.NextContinuationToken.empty());
  EXPECT_NE(s_moto->output().find("max-keys=500"), std::string::npos);
  s3test::LoadS3Options({20, false});
}

}  // namespace
