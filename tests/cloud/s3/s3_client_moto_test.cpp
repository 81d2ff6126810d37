// SPDX-License-Identifier: GPL-3.0-or-later
// The S3 client and its registry against a local moto server.
#include <gtest/gtest.h>

#include <cstdlib>

#include "cloud/rest_exception.h"
#include "cloud/rest_helpers.h"
#include "cloud/s3/s3_client_registry.h"
#include "cloud/s3_request_stats.h"
#include "tests/cloud/s3/s3_client_fixture.h"
#include "tests/cloud/s3/s3_raw_request.h"
#include "tests/logging/log_capture.h"
#include "tests/support/bytes.h"

namespace {

using amazon_rest::s3::CAmazonS3RestApiClient;
using amazon_rest::s3::EAddressingStyle;
using amazon_rest::s3::EObjectLockMode;
using amazon_rest::s3::EObjectStorageClass;
using amazon_rest::s3::ERequestTypes;
using amazon_rest::s3::SObjectLockInfo;
using s3test::Bounded;

using s3test::StartMoto;

// Copies the bytes [from, from + count) for comparison; the end is cut to the size of the data,
// and `from` must not lie past it. The default count means "to the end" and is tested before the
// addition, because from + count would wrap: 100 + ~0 is 99, an end before the start. Bytes(data,
// 100) of 1000 bytes gives the last 900.
std::vector<std::uint8_t> Bytes(const cnt::array_t<char>& data, std::size_t from = 0, std::size_t count = ~0ull) {
  const std::size_t end = std::min(data.size(), count == ~0ull ? data.size() : from + count);
  return std::vector<std::uint8_t>(data.begin() + from, data.begin() + end);
}

// Tests here share one moto process per suite but get a new client each. Objects and buckets
// outlive a test, so each test creates buckets under names no other test uses; a reused name would
// meet leftovers. A derived suite runs the static set-up again and so gets a server of its own.
class S3ClientMoto : public testing::Test {
 protected:
  // Without moto the pointer stays null instead of StartMoto throwing, and SetUp then skips each
  // test.
  static void SetUpTestSuite() {
    if (clouddtest::HasMoto()) s_moto = StartMoto();
  }
  // The pointer is static and shared with derived suites, so it is emptied here before the next
  // suite fills it.
  static void TearDownTestSuite() { s_moto.reset(); }

  // The skip has to come first: without moto s_moto is null and the port() call below would
  // dereference it. The port is read from the running peer because moto is started with port 0 and
  // picks a free one.
  void SetUp() override {
    SKIP_WITHOUT_MOTO();
    m_endpoint = "http://127.0.0.1:" + std::to_string(s_moto->port());
    m_client = s3test::MakeClient(m_endpoint);
  }

  // Bucket set-up goes through the client's own request path.
  void CreateBucket(const std::string& bucket, bool objectLock = false, bool versioning = false) {
    // Lock support is asked for by a header on the creating request, so it must be added before
    // MakeRequest is called.
    auto request = amazon_rest::s3::s3_raw_request_t::Request(*m_client, web::http::methods::PUT, bucket);
    if (objectLock) request.headers().add("x-amz-bucket-object-lock-enabled", "true");
    Bounded(m_client->MakeRequest(request, ERequestTypes::PutBucket, amazon_rest::CRequestBody(), ""));
    if (!versioning) return;
    // Versioning is a second request, sent once the bucket exists. The `false` is the URI
    // builder's "do not encode" flag and not a value, so the query is the bare word "versioning".
    auto builder = amazon_rest::s3::s3_raw_request_t::Uri(*m_client, bucket);
    builder.append_query("versioning", false);
    std::string document = "<VersioningConfiguration><Status>Enabled</Status></VersioningConfiguration>";
    // The hash is taken while `document` still holds its text; the call below moves the string
    // into the request body.
    const std::string hash = amazon_rest::ToHex(amazon_rest::CalcSha256(document));
    Bounded(m_client->MakeRequest(amazon_rest::s3::s3_raw_request_t::Request(*m_client, web::http::methods::PUT, builder, bucket),
                                  ERequestTypes::PutBucketVersioning, amazon_rest::CRequestBody(std::move(document)),
                                  hash));
  }

  // Returns only when the write has ended, so the next step of a test can rely on the object. A
  // failed write throws out of Bounded and fails the test.
  void Put(const std::string& bucket, const std::string& key, std::shared_ptr<cnt::array_t<char>> data) {
    Bounded(m_client->PutObject(bucket, key, std::move(data), EObjectStorageClass::Standard, SObjectLockInfo(), {}));
  }

  // count one-byte objects "<prefix>NNNNN", up to 50 writes at a time.
  void PutMany(const std::string& bucket, const std::string& prefix, int count) {
    // All the writes share this one buffer. Each round starts at most 50 writes and waits for them
    // before the next, so a count of 2500 takes 50 rounds; a last, smaller round is cut by the min
    // with count.
    const auto data = s3test::Pattern(1, 0);
    for (int first = 0; first < count; first += 50) {
      std::vector<pplx::task<amazon_rest::s3::SPutObjectResult>> puts;
      for (int i = first; i < std::min(count, first + 50); ++i) {
        char key[16];
        std::snprintf(key, sizeof(key), "%05d", i);
        puts.push_back(
            m_client->PutObject(bucket, prefix + key, data, EObjectStorageClass::Standard, SObjectLockInfo(), {}));
      }
      for (auto& put : puts) Bounded(put);
    }
  }

  // Built before SetUp, so the short retry delay and the 20-second time-out already hold when the
  // client is made. Its destructor loads the usual values again, which also undoes options that a
  // test loaded itself, even when an assertion ended that test early.
  s3test::short_waits_t m_waits;
  static std::unique_ptr<testsupport::peer_process_t> s_moto;
  std::string m_endpoint;
  std::shared_ptr<CAmazonS3RestApiClient> m_client;
};

std::unique_ptr<testsupport::peer_process_t> S3ClientMoto::s_moto;

TEST_F(S3ClientMoto, ObjectsAreWrittenWithMetadataAndLockReadWholeOrRangedCopiedRetainedAndDeleted) {
  CreateBucket("locked", true, true);
  const auto data = s3test::Pattern(1000, 3);
  // The same value is compared with the head's lock info below, so mode, date and flags all have
  // to survive the round trip.
  const SObjectLockInfo lock(true, EObjectLockMode::Governance, "2040-01-01T00:00:00Z", true);
  const auto put =
      Bounded(m_client->PutObject("locked", "obj", data, EObjectStorageClass::Standard, lock, {{"owner", "x"}}));
  // The bucket is versioned, so the write must report an id; the later reads compare against it.
  EXPECT_FALSE(put.VersionId.empty());

  // A length of 0 means "to the end of the object", so offset 0 with length 0 reads all 1000
  // bytes.
  const auto whole = Bounded(m_client->GetObject("locked", "obj", 0, 0, ""));
  EXPECT_TRUE(testsupport::same_bytes(whole.Data, Bytes(*data)));
  EXPECT_EQ(whole.Offset, 0u);
  EXPECT_EQ(whole.TotalObjectSize, 1000u);
  EXPECT_EQ(whole.VersionId, put.VersionId);
  // A plain read leaves the lock info unset even though the object has a lock; the head request
  // below is the one that fills it.
  EXPECT_FALSE(whole.LockInfo.has_value());

  // For a range, TotalObjectSize is still the size of the object, 1000, and not the 10 bytes
  // returned.
  const auto first = Bounded(m_client->GetObject("locked", "obj", 0, 10, ""));
  EXPECT_TRUE(testsupport::same_bytes(first.Data, Bytes(*data, 0, 10)));
  EXPECT_EQ(first.Offset, 0u);
  EXPECT_EQ(first.TotalObjectSize, 1000u);
  // An offset with length 0 reads the rest, here bytes 100 to 999, and this time the version is
  // named explicitly.
  const auto tail = Bounded(m_client->GetObject("locked", "obj", 100, 0, put.VersionId));
  EXPECT_TRUE(testsupport::same_bytes(tail.Data, Bytes(*data, 100)));
  EXPECT_EQ(tail.Offset, 100u);

  const auto head = Bounded(m_client->GetObjectHead("locked", "obj", ""));
  EXPECT_EQ(head.TotalObjectSize, 1000u);
  EXPECT_TRUE(head.Data.empty());
  EXPECT_EQ(head.Metadata, (std::map<std::string, std::string>{{"owner", "x"}}));
  EXPECT_EQ(head.VersionId, put.VersionId);
  // ASSERT and not EXPECT, because the next line dereferences the optional.
  ASSERT_TRUE(head.LockInfo.has_value());
  EXPECT_EQ(*head.LockInfo, lock);

  EXPECT_TRUE(Bounded(m_client->IsObjectExist("locked", "obj")));
  // A missing key is an answer of false, not an exception.
  EXPECT_FALSE(Bounded(m_client->IsObjectExist("locked", "absent")));

  Bounded(m_client->CopyObject("locked", "obj", "copy", EObjectStorageClass::Standard));
  EXPECT_TRUE(testsupport::same_bytes(Bounded(m_client->GetObject("locked", "copy", 0, 0, "")).Data, Bytes(*data)));

  // Both the mode and the date differ from those of the write, so a head that still showed the old
  // retention would fail on each. The head below names the same version, since retention belongs
  // to a version and not to the key.
  Bounded(m_client->PutObjectRetention("locked", "obj", EObjectLockMode::Compliance, "2041-01-01T00:00:00Z",
                                       put.VersionId));
  const auto retained = Bounded(m_client->GetObjectHead("locked", "obj", put.VersionId));
  ASSERT_TRUE(retained.LockInfo.has_value());
  EXPECT_EQ(retained.LockInfo->Mode, EObjectLockMode::Compliance);
  EXPECT_EQ(retained.LockInfo->RetainUntilDate, "2041-01-01T00:00:00Z");

  // Deletion is tried in a bucket without versioning or lock: there it removes the object itself,
  // while a versioned bucket would keep the data behind a delete marker.
  CreateBucket("plain");
  Put("plain", "gone", data);
  Bounded(m_client->DeleteObject("plain", "gone", ""));
  EXPECT_FALSE(Bounded(m_client->IsObjectExist("plain", "gone")));
}

TEST_F(S3ClientMoto, KeysWithBlanksPlusPercentQueryAndAccentsAreWrittenListedReadAndCopiedExactly) {
  CreateBucket("odd");
  // The last bytes of the first key are an accented letter in UTF-8. The other characters are ones
  // that a URL or a query treats specially when they are not encoded.
  const std::vector<std::string> keys = {"dir/a b+c/\xC3\xA9", "dir/100%", "dir/x?y=1"};
  // The index is the seed, so each key holds different bytes and a read that reached the wrong key
  // would show.
  for (std::size_t i = 0; i < keys.size(); ++i) Put("odd", keys[i], s3test::Pattern(64, static_cast<int>(i)));
  s3test::ExpectListedKeys(Bounded(m_client->GetBucket("odd", "dir/", "", "", 0)), keys);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    SCOPED_TRACE(keys[i]);
    const auto expected = Bytes(*s3test::Pattern(64, static_cast<int>(i)));
    EXPECT_TRUE(testsupport::same_bytes(Bounded(m_client->GetObject("odd", keys[i], 0, 0, "")).Data, expected));
    // S3 takes the source of a copy from a request header and the target from the URL, so a key
    // has to be encoded correctly in two places.
    Bounded(m_client->CopyObject("odd", keys[i], "copies/" + keys[i], EObjectStorageClass::Standard));
    EXPECT_TRUE(
        testsupport::same_bytes(Bounded(m_client->GetObject("odd", "copies/" + keys[i], 0, 0, "")).Data, expected));
  }
  // The call is not wrapped in Bounded: an empty source key is refused by CopyObject itself,
  // before there is a task to wait for.
  EXPECT_THROW(m_client->CopyObject("odd", "", "copies/empty", EObjectStorageClass::Standard), exc::runtime_exc_t);
}

TEST_F(S3ClientMoto, VersionsPagesListDeleteMarkersBeforeVersions) {
  CreateBucket("versioned", false, true);
  Put("versioned", "k", s3test::Pattern(10, 1));
  Put("versioned", "k", s3test::Pattern(10, 2));
  // Without a version id the delete keeps both versions of "k" and puts a delete marker on top.
  Bounded(m_client->DeleteObject("versioned", "k", ""));
  Put("versioned", "j", s3test::Pattern(10, 3));
  const auto versions = Bounded(m_client->GetBucketObjectVersions("versioned", "", "", "", "", 0));
  // Four entries: two versions of "k", its delete marker and one version of "j".
  ASSERT_EQ(versions.Versions.size(), 4u);
  // The marker of "k" comes ahead of the version of "j", although "j" sorts first. Callers
  // therefore can't take the combined list to be in key order.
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
  // The style is given at registration here, so the client can be created without a probe.
  amazon_rest::s3::RegisterS3Client(registry, id, m_endpoint, "us-east-1", "a", "b", "", {},
                                    EAddressingStyle::VirtualHostedStyle);
  const auto virtualClient = amazon_rest::s3::CreateS3Client(registry, id, nullptr);
  EXPECT_TRUE(virtualClient->IsVirtualHostedStyle());
  EXPECT_TRUE(testsupport::same_bytes(Bounded(virtualClient->GetObject("probe", "k", 0, 0, "")).Data,
                                      Bytes(*s3test::Pattern(20, 5))));

  // Registers the same id again with the style unknown, so that the probe below has something to
  // find out.
  amazon_rest::s3::RegisterS3Client(registry, id, m_endpoint, "us-east-1", "a", "b", "", {},
                                    EAddressingStyle::NotTested);
  EXPECT_EQ(amazon_rest::s3::DetectS3AddressingStyle(registry, id, "probe", nullptr), EAddressingStyle::Both);
  // The second detection must answer from what the first one recorded. That shows as unchanged
  // server output; the pause gives the log line of an unwanted request time to arrive.
  const std::string before = s_moto->output();
  EXPECT_EQ(amazon_rest::s3::DetectS3AddressingStyle(registry, id, "probe", nullptr), EAddressingStyle::Both);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(s_moto->output(), before);
}

// Starts a second server and waits out a failed probe: several seconds.
TEST(S3ClientMotoSlowSubdomains, ProbeRecordsPathStyleAloneWhenBucketsInHostNamesAreIgnored) {
  // This is a plain TEST without the fixture, so the skip, the short waits and the server are set
  // up by hand. `waits` stays alive to the end, which keeps the retries of the failing probe
  // short.
  SKIP_WITHOUT_MOTO();
  s3test::short_waits_t waits;
  auto moto = StartMoto(true);
  const std::string endpoint = "http://127.0.0.1:" + std::to_string(moto->port());
  auto client = s3test::MakeClient(endpoint);
  // The client from MakeClient uses path style by default, so the bucket can be created on a
  // server that ignores bucket names in the host.
  auto request = amazon_rest::s3::s3_raw_request_t::Request(*client, web::http::methods::PUT, "only");
  Bounded(client->MakeRequest(request, ERequestTypes::PutBucket, amazon_rest::CRequestBody(), ""));
  auto& registry = amazon_rest::s3::GetS3ClientRegistry();
  util::guid_t id;
  util::astr_to_guid("{6b1d2f60-0c1e-4a52-9e77-3f1a2b3c4d02}", id);
  amazon_rest::s3::RegisterS3Client(registry, id, endpoint, "us-east-1", "a", "b", "", {}, EAddressingStyle::NotTested);
  log_capture_t log;
  EXPECT_EQ(amazon_rest::s3::DetectS3AddressingStyle(registry, id, "only", nullptr), EAddressingStyle::PathStyle);
  const std::string text = log.text();
  // One message for the virtual hosted style and none for path style: PathStyle is then the result
  // of a probe that succeeded, not a fallback after both had failed.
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
      // The keys run from k00000 to k02499. The zero padding makes byte order the same as number
      // order, which the check of the last key below depends on.
      std::snprintf(key, sizeof(key), "k%05d", batch * 50 + i);
      puts.push_back(m_client->PutObject("many", key, data, EObjectStorageClass::Standard, SObjectLockInfo(), {}));
    }
    for (auto& put : puts) Bounded(put);
  }
  // The request counter is switched on only now, after the writes. The counts are cumulative, so
  // the checks below compare differences and not totals.
  s3test::LoadS3Options({20, true});
  const auto& counters = amazon_rest::s3::CAmazonS3RestApiContext::GetCounters();
  const auto listings = [&] { return counters.requestCounts[ERequestTypes::GetBucket].load(); };

  auto before = listings();
  const auto all = Bounded(m_client->GetBucket("many", "", "", "", 0));
  // 2500 keys at 1000 a page take three requests: 1000, 1000 and 500.
  EXPECT_EQ(listings() - before, 3u);
  EXPECT_EQ(all.Contents.size(), 2500u);
  EXPECT_FALSE(all.IsTruncated);
  EXPECT_EQ(all.Contents.back().Key, "k02499");

  before = listings();
  const auto limited = Bounded(m_client->GetBucket("many", "", "", "", 1500));
  // A limit of 1500 takes a full page of 1000 and a second request for just the 500 still wanted,
  // which is the max-keys value looked for in the server's output.
  EXPECT_EQ(listings() - before, 2u);
  EXPECT_EQ(limited.Contents.size(), 1500u);
  // 1000 keys remain after the limit, so the result must say so and carry the token to go on from.
  EXPECT_TRUE(limited.IsTruncated);
  EXPECT_FALSE(limited.NextContinuationToken.empty());
  EXPECT_NE(s_moto->output().find("max-keys=500"), std::string::npos);
  s3test::LoadS3Options({20, false});
}

}  // namespace

namespace {

using amazon_rest::s3::EBucketVersioningStatus;
using amazon_rest::s3::SBucketObjectLockConfig;
using amazon_rest::s3::SBucketVersioning;
using amazon_rest::s3::SUploadResult;
using amazon_rest::s3::SUploadResultList;

TEST_F(S3ClientMoto, MultipartPartsAndACopiedRangeFinishAsTheirConcatenation) {
  CreateBucket("multipart");
  const auto source = s3test::Pattern(6u << 20, 9);
  Put("multipart", "source", source);
  // S3 requires every part but the last to be at least 5 MiB, hence two parts of exactly that size
  // and a last one of a single byte.
  const auto first = s3test::Pattern(5u << 20, 1);
  const auto second = s3test::Pattern(5u << 20, 2);
  const auto last = s3test::Pattern(1, 4);

  const auto init =
      Bounded(m_client->MultipartUploadInit("multipart", "dir/big object", EObjectStorageClass::Standard));
  ASSERT_FALSE(init.UploadId.empty());
  SUploadResultList sent;
  sent.Parts.push_back(Bounded(m_client->UploadPart("multipart", "dir/big object", init.UploadId, 1, first)));
  sent.Parts.push_back(Bounded(m_client->UploadPart("multipart", "dir/big object", init.UploadId, 2, second)));
  // Copies 5 MiB from offset 1 MiB, which ends exactly at the end of the 6 MiB source. The
  // non-zero offset would expose a copy that ignored the range.
  sent.Parts.push_back(Bounded(m_client->UploadPartCopy("multipart", "dir/big object", init.UploadId, 3, "multipart",
                                                        "source", 1u << 20, 5u << 20)));
  sent.Parts.push_back(Bounded(m_client->UploadPart("multipart", "dir/big object", init.UploadId, 4, last)));
  for (const SUploadResult& part : sent.Parts) {
    // The size is asserted first because front() and back() need a non-empty string, and a lone
    // quote would pass both checks. The quotes are part of the ETag and are kept.
    ASSERT_GE(part.ETag.size(), 2u);
    EXPECT_EQ(part.ETag.front(), '"');
    EXPECT_EQ(part.ETag.back(), '"');
  }
  EXPECT_EQ(sent.Parts[2].Size, 5u << 20);
  EXPECT_EQ(sent.Parts[3], (SUploadResult{sent.Parts[3].ETag, 4, 1}));

  // moto names the parts listing's root "ListPartsResponse", which the service
  // does not: the listing's pages are checked against the fault peer.
  EXPECT_TRUE(Bounded(m_client->IsMultipartUploadIdAlive("multipart", "dir/big object", init.UploadId)));
  // Another key beginning with the given one counts too: the listing is by prefix.
  EXPECT_TRUE(Bounded(m_client->IsMultipartUploadIdAlive("multipart", "dir/big", init.UploadId)));

  // moto answers the completion with a root the service does not use
  // ("CompleteMultipartUploadResponse"): the reader refuses it, after the
  // object was assembled.
  EXPECT_NE(s3test::what_text([&] {
              // what_text gives "<no exception>" when nothing is thrown, so this also fails if the
              // completion is accepted. The key found in the message shows that the server's
              // answer is quoted there.
              Bounded(m_client->MultipartUploadFinish("multipart", "dir/big object", init.UploadId, sent));
            }).find("<Key>dir/big object</Key>"),
            std::string::npos);
  // The pieces are joined in part-number order, not upload size or source order: three times 5 MiB
  // plus one byte, 15,728,641 bytes.
  std::vector<std::uint8_t> expected = Bytes(*first);
  for (const auto& piece : {Bytes(*second), Bytes(*source, 1u << 20, 5u << 20), Bytes(*last)})
    expected.insert(expected.end(), piece.begin(), piece.end());
  EXPECT_TRUE(
      testsupport::same_bytes(Bounded(m_client->GetObject("multipart", "dir/big object", 0, 0, "")).Data, expected));
  // Completing the upload ends its id; the abort below must do the same for an upload that was
  // never completed.
  EXPECT_FALSE(Bounded(m_client->IsMultipartUploadIdAlive("multipart", "dir/big object", init.UploadId)));

  const auto aborted = Bounded(m_client->MultipartUploadInit("multipart", "dropped", EObjectStorageClass::Standard));
  Bounded(m_client->UploadPart("multipart", "dropped", aborted.UploadId, 1, last));
  EXPECT_TRUE(Bounded(m_client->IsMultipartUploadIdAlive("multipart", "dropped", aborted.UploadId)));
  Bounded(m_client->MultipartUploadAbort("multipart", "dropped", aborted.UploadId));
  EXPECT_FALSE(Bounded(m_client->IsMultipartUploadIdAlive("multipart", "dropped", aborted.UploadId)));

  const std::string before = s_moto->output();
  // The two values just outside the valid range. The calls must throw before a task exists, so
  // nothing is waited for, the made-up upload id never matters, and the server's output stays as
  // it was.
  for (std::uint64_t number : {0ull, 10001ull}) {
    const std::string text = "PartNumber = '" + std::to_string(number) + "', must be in range [1;10000] inclusive";
    EXPECT_EQ(s3test::what_text([&] { m_client->UploadPart("multipart", "x", "id", number, last); }), text);
    EXPECT_EQ(s3test::what_text(
                  [&] { m_client->UploadPartCopy("multipart", "x", "id", number, "multipart", "source", 0, 0); }),
              text);
  }
  EXPECT_EQ(s_moto->output(), before);
}

TEST_F(S3ClientMoto, BucketsAreCreatedInTheClientsRegionAndTheirConfigurationIsReadBack) {
  // Built by hand because MakeClient fixes the region to us-east-1, and the region is what this
  // test varies.
  const auto regional = std::make_shared<CAmazonS3RestApiClient>(
      m_endpoint, "eu-central-1", s3test::MakeSigner(m_endpoint), amazon_rest::s3::SCustomCertificates(),
      std::make_shared<io::CNetworkTrottlingCtx>(), false);
  Bounded(regional->PutBucket("regional"));
  EXPECT_EQ(Bounded(regional->GetBucketRegion("regional")).Region, "eu-central-1");
  // Passes by not throwing; the same call after the bucket is deleted is expected to fail with
  // 404.
  Bounded(regional->HeadBucket("regional"));
  bool listed = false;
  // Looks for the one name instead of comparing the whole list, since other tests leave buckets on
  // the shared server.
  for (const auto& bucket : Bounded(m_client->GetBuckets()).Buckets) listed |= bucket.Name == "regional";
  EXPECT_TRUE(listed);

  // moto answers the versioning query with a root the service does not use:
  // the setting shows in the versions that writes leave instead.
  const auto data = s3test::Pattern(3, 1);
  // Writes the same bytes to the same key each time, so a differing id can only come from
  // versioning and not from the content.
  const auto put = [&] {
    return Bounded(regional->PutObject("regional", "v", data, EObjectStorageClass::Standard, SObjectLockInfo(), {}))
        .VersionId;
  };
  Bounded(regional->PutBucketVersioning("regional", SBucketVersioning(EBucketVersioningStatus::Enabled)));
  const std::string first = put();
  const std::string second = put();
  EXPECT_FALSE(first.empty());
  EXPECT_NE(first, second);
  EXPECT_EQ(Bounded(regional->GetBucketObjectVersions("regional", "v", "", "", "", 0)).Versions.size(), 2u);
  Bounded(regional->PutBucketVersioning("regional", SBucketVersioning(EBucketVersioningStatus::Suspended)));
  // Suspended: a new write gets no version id of its own.
  const std::string third = put();
  // Either form is accepted for a write without an id of its own: none reported, or the literal
  // "null".
  EXPECT_TRUE(third.empty() || third == "null") << third;
  // Only checks that the request is accepted; the rule is not read back.
  Bounded(regional->PutBucketLifecycle("regional", amazon_rest::s3::MakeArchiveRule("backups/", 30)));
  // No object lock on this bucket: the default configuration.
  EXPECT_EQ(Bounded(regional->GetBucketObjectLockConfig("regional")), SBucketObjectLockConfig());

  CreateBucket("lockable", true, true);
  const SBucketObjectLockConfig lock(true, EObjectLockMode::Governance, 5, true, 0);
  Bounded(m_client->PutBucketObjectLock("lockable", lock));
  // moto writes both a days and a years element back, so only these compare.
  const auto readBack = Bounded(m_client->GetBucketObjectLockConfig("lockable"));
  EXPECT_TRUE(readBack.ObjectLockEnabled);
  EXPECT_EQ(readBack.Mode, EObjectLockMode::Governance);

  // The versions have to go first, because S3 refuses to delete a bucket that still holds any.
  Bounded(m_client->DeleteObjectsAllVersions("regional", ""));
  Bounded(regional->DeleteBucket("regional"));
  // A try block and not EXPECT_THROW, because the status code is checked too. An exception of
  // another type leaves the test and is reported by the framework.
  try {
    Bounded(regional->HeadBucket("regional"));
    ADD_FAILURE() << "no exception";
  } catch (const amazon_rest::CAmazonRestApiException& error) {
    EXPECT_EQ(error.GetStatusCode(), 404);
  }
}

TEST_F(S3ClientMotoSlow, PrefixDeletesRemoveEveryKeyUnderThePrefixInBothForms) {
  CreateBucket("bulk");
  for (const bool compatibility : {true, false}) {
    // 2500 keys exceed both a listing page and the default limit of 1000 keys per delete request,
    // so one round trip cannot clear them. The second pass fills the bucket again for the other
    // listing form.
    PutMany("bulk", "doomed/", 2500);
    // This key lacks the slash, so it lies outside the prefix "doomed/" and must survive along
    // with "kept/1".
    Put("bulk", "doomed", s3test::Pattern(1, 0));
    Put("bulk", "kept/1", s3test::Pattern(1, 0));
    s3test::s3_options_t options;
    options.listObjectsCompatibility = compatibility;
    s3test::LoadS3Options(options);
    // Waits up to 120 seconds instead of the default 60, as the whole delete is one task.
    Bounded(m_client->DeleteObjectsByPrefix("bulk", "doomed/"), 120);
    s3test::ExpectListedKeys(Bounded(m_client->GetBucket("bulk", "", "", "", 0)), {"doomed", "kept/1"});
  }
}

TEST_F(S3ClientMoto, AllVersionsDeleteLeavesNoVersionAndNoDeleteMarker) {
  CreateBucket("allversions", false, true);
  for (const char* key : {"v/a", "v/a", "v/b", "v/c", "other"}) Put("allversions", key, s3test::Pattern(3, 1));
  Bounded(m_client->DeleteObject("allversions", "v/b", ""));
  // One listing page: moto does not continue a versions listing from a
  // marker whose version is already gone.
  const auto before = Bounded(m_client->GetBucketObjectVersions("allversions", "v/", "", "", "", 0));
  // Five entries under "v/": two versions of v/a, one each of v/b and v/c, and the delete marker
  // of v/b.
  EXPECT_EQ(before.Versions.size(), 5u);
  Bounded(m_client->DeleteObjectsAllVersions("allversions", "v/"));
  EXPECT_TRUE(Bounded(m_client->GetBucketObjectVersions("allversions", "v/", "", "", "", 0)).Versions.empty());
  // Only "other" is left, which shows that the delete kept to its prefix.
  EXPECT_EQ(Bounded(m_client->GetBucketObjectVersions("allversions", "", "", "", "", 0)).Versions.size(), 1u);
}

}  // namespace
