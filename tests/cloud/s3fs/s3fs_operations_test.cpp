// SPDX-License-Identifier: GPL-3.0-or-later
// The S3 back-end through the path factory, against the npm S3 server.
#include "cloud/s3fs/s3fs_operations.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <set>

#include "cloud/cloud_fs_backends.h"
#include "cloud/s3/s3_client_registry.h"
#include "cloud/s3fs/s3fs_path.h"
#include "core/util/guid.h"
#include "fs/path_factory.h"
#include "tests/cloud/s3/s3_client_fixture.h"
#include "tests/cloud/s3/s3_raw_request.h"
#include "tests/support/bytes.h"
#include "tests/support/exception_text.h"
#include "tests/support/temp_dir.h"

namespace fslib::amazons3restfs {
namespace {

using amazon_rest::s3::EObjectStorageClass;
using s3test::Bounded;

// Restores the factory's built-in maker afterwards.
class installed_backends_t {
 public:
  // GetFsOperations finds the S3 back-end through the installed makers, so this object has to live
  // for as long as a test uses the factory.
  installed_backends_t() { InstallCloudFsBackends(); }
  ~installed_backends_t() { SetFsBackendMaker(fs_backend_t::s3, nullptr); }
};

// The client id is a parameter so that a test can also build a path for a client nobody
// registered. An empty key gives a path that names just the bucket.
std::string PathOf(const util::guid_t& client, const std::string& key) {
  amazons3restfs_path_t path;
  path.client_id = client;
  path.bucket = "bucket";
  path.object = key;
  return SerializeAmazonS3RestApiPath(path);
}

// The back-end over moto, or over the npm S3 server, which checks signatures.
class S3BackendBase : public testing::Test {
 protected:
  // The order is fixed by what each step needs: the port is known once the server runs, the client
  // needs the endpoint, and the bucket must exist before any Put. A derived fixture calls this
  // from SetUp, before the test touches m_client or the registered id.
  void Start(bool moto) {
    if (moto) {
      m_peer = s3test::StartMoto();
    } else {
      m_peer = s3test::StartS3rver(m_data.path());
    }
    const std::string endpoint = "http://127.0.0.1:" + std::to_string(m_peer->port());
    m_client = s3test::MakeClient(endpoint);
    if (moto) {
      // On moto the bucket has to be created first, which is done with a raw PUT on the bucket and
      // an empty body. The other server is used without this step.
      auto request = amazon_rest::s3::s3_raw_request_t::Request(*m_client, web::http::methods::PUT, "bucket");
      Bounded(
          m_client->MakeRequest(request, amazon_rest::s3::ERequestTypes::PutBucket, amazon_rest::CRequestBody(), ""));
    }
    // The one string serves as both access key and secret. The npm server checks signatures, so it
    // needs its own pair, while the moto tests run with an arbitrary one.
    const std::string key = moto ? "any" : "S3RVER";
    amazon_rest::s3::RegisterS3Client(amazon_rest::s3::GetS3ClientRegistry(), m_clientId, endpoint, "us-east-1", key,
                                      key, "", {}, amazon_rest::s3::EAddressingStyle::PathStyle);
  }

  void Put(const std::string& key, std::size_t size) { Put(key, s3test::Pattern(size, 3)); }
  // Returns once the upload has finished, so a test may look for the key in its very next request.
  void Put(const std::string& key, std::shared_ptr<cnt::array_t<char>> data) {
    Bounded(m_client->PutObject("bucket", key, std::move(data), EObjectStorageClass::Standard, {}, {}), 120);
  }
  std::string Path(const std::string& key) const { return PathOf(m_clientId, key); }
  // The empty key is enough because the operations receive a full path again with each call.
  fs_operations_ptr_t Fs() const { return GetFsOperations(Path(""), std::make_shared<io::CNetworkTrottlingCtx>()); }

  // The counters belong to the process, not to a client or a test, and include requests made by
  // the fixture. Tests therefore read a count before and after a step and compare the difference.
  static std::uint64_t Requests(amazon_rest::s3::ERequestTypes::type type) {
    return amazon_rest::s3::CAmazonS3RestApiContext::GetCounters().requestCounts[type].load();
  }

  s3test::short_waits_t m_waits{s3test::s3_options_t{20, true}};
  installed_backends_t m_backends;
  testsupport::temp_dir_t m_data;
  // Declared after m_data, so the server is destroyed before the directory it may be working on.
  std::unique_ptr<testsupport::peer_process_t> m_peer;
  std::shared_ptr<amazon_rest::s3::CAmazonS3RestApiClient> m_client;
  util::guid_t m_clientId = util::astr_to_guid("{6a7b8c9d-0e1f-4a2b-9c3d-4e5f6a7b8c9d}");
};

class S3Backend : public S3BackendBase {
 protected:
  void SetUp() override {
    // The skip has to precede Start, which would otherwise try to launch moto where it is not
    // available.
    SKIP_WITHOUT_MOTO();
    Start(true);
  }
};

class S3BackendOnS3rver : public S3BackendBase {
 protected:
  void SetUp() override { Start(false); }
};

TEST_F(S3Backend, ExistenceIsByWholeKeyAndListingGivesEveryKeyUnderThePrefix) {
  Put("photos/ab", 3);
  Put("photos.txt", 5);
  const fs_operations_ptr_t fs = GetFsOperations(Path("photos/a"), std::make_shared<io::CNetworkTrottlingCtx>());
  const auto listings = Requests(amazon_rest::s3::ERequestTypes::GetBucket);
  // The key photos/ab begins with the path asked for, so the listing does return an entry. The
  // answer is still no, because the returned key has to equal the whole path.
  EXPECT_FALSE(fs->IsFileExist(Path("photos/a")));
  // One key is asked for, in one request.
  EXPECT_EQ(Requests(amazon_rest::s3::ERequestTypes::GetBucket) - listings, 1u);
  // The server logs a request, decoded, after answering it.
  EXPECT_TRUE(s3test::WaitForOutput(*m_peer, "prefix=photos/a&max-keys=1 ")) << m_peer->output();
  Put("photos/a", 7);
  Put("photos/x/y", 11);
  // One key per request is enough even with photos/ab present: S3 lists in key order, and a key
  // sorts before every longer key that starts with it, so photos/a comes first.
  EXPECT_TRUE(fs->IsFileExist(Path("photos/a")));
  EXPECT_TRUE(fs->IsDirExist(Path("photos/a")));

  std::set<std::pair<std::string, std::uint64_t>> listed;
  // The path has no trailing slash and acts as a plain string prefix, which is why photos.txt is
  // listed too. Names come back as whole keys, and photos/x/y shows that deeper levels are not
  // folded into folders.
  for (const util::file_info_t& info : fs->EnumerateDirectoryContent(Path("photos"))) {
    EXPECT_TRUE(info.IsFile());
    EXPECT_TRUE(info.name.present && info.size.present);
    listed.emplace(info.name.value, info.size.value);
  }
  const std::set<std::pair<std::string, std::uint64_t>> expected = {
      {"photos.txt", 5}, {"photos/a", 7}, {"photos/ab", 3}, {"photos/x/y", 11}};
  EXPECT_EQ(listed, expected);

  fs->DeleteFile(Path("photos/a"));
  EXPECT_FALSE(fs->IsFileExist(Path("photos/a")));
  // RemoveDir is given the key of a single object here and removes it; photos.txt, which shares
  // the shorter prefix, must remain.
  fs->RemoveDir(Path("photos/ab"), false);
  EXPECT_FALSE(fs->IsFileExist(Path("photos/ab")));
  EXPECT_TRUE(fs->IsFileExist(Path("photos.txt")));
}

TEST_F(S3BackendOnS3rver, ReadsThroughTheFactoryAndUnknownClientFailsUnderTheTraceLine) {
  Put("file", 1000);
  const fs_operations_ptr_t fs = GetFsOperations(Path("file"), std::make_shared<io::CNetworkTrottlingCtx>());
  const file_rstream_ptr_t stream = fs->OpenFile4Read(Path("file"));
  EXPECT_EQ(stream->GetSize(), 1000u);
  std::vector<char> buffer(10);
  stream->SeekTo(995);
  // From offset 995 of 1000 only five bytes are left, so a read of ten returns 5.
  EXPECT_EQ(stream->Read(buffer.data(), buffer.size()), 5u);

  // The operations object was made for a registered client, yet the call fails: the client is
  // looked up from the path passed in, not from the one given to the factory.
  const std::string unknown = PathOf(util::astr_to_guid("{00000000-0000-0000-0000-0000000000bb}"), "file");
  const auto check = [&] { fs->IsFileExist(unknown); };
  EXPECT_EQ(testsupport::first_msg_of(check),
            "Unknown Amazon S3 Rest API client id: {00000000-0000-0000-0000-0000000000bb}");
  // The lookup error stays the first message, and the operation adds its own line with the path
  // around it.
  EXPECT_NE(testsupport::what_of(check).find("Failed to check is file exists. Path: [" + unknown + "]"),
            std::string::npos);
}

// Writes a 64 MiB object and 2,500 keys first: several seconds.
class S3BackendSlow : public S3Backend {};

TEST_F(S3BackendSlow, ReadsAtRandomOffsetsEqualWhatWasPutAndTheEndCostsNoRequest) {
  const std::size_t size = 64u << 20;
  const auto data = s3test::Pattern(size, 5);
  Put("big", data);
  const file_rstream_ptr_t stream = Fs()->OpenFile4Read(Path("big"));
  // The stream's size is held against what the service reports as well as against the local size,
  // so an upload cut short would show up here and not as a read error later.
  EXPECT_EQ(stream->GetSize(), Bounded(m_client->GetObjectHead("bucket", "big", "")).TotalObjectSize);
  EXPECT_EQ(stream->GetSize(), size);
  std::mt19937_64 random(11);
  std::vector<char> buffer;
  for (int read = 0; read < 50; ++read) {
    const std::uint64_t offset = random() % size;
    // Lengths run from 1 byte to 3 MiB, or to the end of the object if that is nearer. The limit
    // also keeps the narrowing to 32 bits below from losing anything.
    const std::uint64_t length = 1 + random() % std::min<std::uint64_t>(size - offset, 3u << 20);
    // Clearing the buffer keeps bytes of the previous round from passing for data of this one.
    buffer.assign(length, '\0');
    stream->SeekTo(offset);
    ASSERT_EQ(stream->Read(buffer.data(), static_cast<std::uint32_t>(length)), length) << offset;
    ASSERT_TRUE(testsupport::same_bytes(buffer, std::string_view(data->data() + offset, length)))
        << offset << "+" << length;
  }
  // Taken after the random reads, so that the next read alone can change the count. Starting
  // exactly at the end, it must return 0 and leave the count as it was.
  const auto gets = Requests(amazon_rest::s3::ERequestTypes::GetObject);
  buffer.assign(100, '\0');
  stream->SeekTo(size);
  EXPECT_EQ(stream->Read(buffer.data(), 100), 0u);
  EXPECT_EQ(Requests(amazon_rest::s3::ERequestTypes::GetObject), gets);
  stream->SeekTo(size - 40);
  // A read across the end is cut to what remains: 100 bytes asked for at 40 before the end give
  // 40.
  EXPECT_EQ(stream->Read(buffer.data(), 100), 40u);
  EXPECT_TRUE(
      testsupport::same_bytes(std::string_view(buffer.data(), 40), std::string_view(data->data() + size - 40, 40)));
}

TEST_F(S3BackendSlow, ListingGivesEveryKeyOfThreePagesWithItsSize) {
  std::set<std::pair<std::string, std::uint64_t>> expected;
  for (int first = 0; first < 2500; first += 50) {
    std::vector<pplx::task<amazon_rest::s3::SPutObjectResult>> puts;
    for (int i = first; i < first + 50; ++i) {
      // Adding 10000 gives every key five digits, from many/10000 to many/12499. Sizes cycle from
      // 1 to 7, so key many/10010 has 1 + 10 % 7 = 4 bytes and a size attached to the wrong key is
      // likely to be noticed.
      const std::string key = "many/" + std::to_string(10000 + i);
      const std::size_t size = 1 + i % 7;
      expected.emplace(key, size);
      puts.push_back(
          m_client->PutObject("bucket", key, s3test::Pattern(size, i), EObjectStorageClass::Standard, {}, {}));
    }
    // Each batch is waited for before the next begins, which keeps at most 50 uploads open and has
    // all keys stored before the listing.
    for (auto& put : puts) Bounded(put);
  }
  const auto listings = Requests(amazon_rest::s3::ERequestTypes::GetBucket);
  std::set<std::pair<std::string, std::uint64_t>> listed;
  for (const util::file_info_t& info : Fs()->EnumerateDirectoryContent(Path("many/")))
    listed.emplace(info.name.value, info.size.value);
  // S3 returns at most 1000 keys per page, so 2500 keys take pages of 1000, 1000 and 500.
  EXPECT_EQ(Requests(amazon_rest::s3::ERequestTypes::GetBucket) - listings, 3u);
  EXPECT_EQ(listed, expected);
}

TEST(S3BackendRefusals, RefusedOperationsGiveTheirTexts) {
  // No server or registered client stands behind this object, and the path names no client either,
  // so the refusals have to come before any lookup or request.
  amazons3restfs_operations_t fs(nullptr);
  const std::string p = "AmazonS3RestApiFs://<path />";
  const struct {
    const char* name;
    // The calls are stored and run later in the loop. They hold fs and p by reference, so both
    // must outlive the table.
    std::function<void()> call;
    std::string text;
  } cases[] = {
      {"disk", [&] { fs.OpenDisk4Read(p); },
       "AmazonS3 Rest API FS doesn't support disk operations. Disk path: [" + p + "]"},
      {"folder", [&] { fs.CreateDir(p); },
       "AmazonS3 Rest API FS doesn't support folder operations. Folder path: [" + p + "]"},
      {"rename", [&] { fs.RenameFile(p, "n"); },
       "AmazonS3 Rest API FS doesn't support rename operation. Current path: [" + p + "], new path: [n]"},
      {"media", [&] { fs.GetBackupMedia(); }, "AmazonS3 Rest API FS doesn't support backup media"},
      {"metadata", [&] { fs.GetFileMetadata(p); }, "AmazonS3 Rest API FS doesn't support file metadata"},
      {"symlink", [&] { fs.CreateSymLink(p, "t"); },
       "AmazonS3 Rest API FS doesn't support symlink creation. Link path: [" + p + "], content: [t]"},
      {"write", [&] { fs.OpenFile4Write(p, 1); }, "Method amazons3restfs_file_wstream_t is not implemented."},
      {"create", [&] { fs.CreateNewFile(p, 1, true); }, "Method amazons3restfs_file_wstream_t is not implemented."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(testsupport::first_msg_of(c.call), c.text);
  }
  EXPECT_FALSE(fs.IsRenameSupported());
  std::string target = "unchanged";
  // Asking about a symlink is answered with false, unlike creating one, which throws.
  EXPECT_FALSE(fs.TryGetSymLinkInfo(p, target));
}

TEST(S3BackendMergePath, JoinsWithOneSlashAndKeepsTheOtherFields) {
  amazons3restfs_path_t folder;
  folder.client_id = util::astr_to_guid("{6a7b8c9d-0e1f-4a2b-9c3d-4e5f6a7b8c9d}");
  folder.bucket = "b";
  // These two fields are set so that a merge that lost them would differ from the expected path,
  // which is a copy of the folder with just the object replaced.
  folder.next_part = 4;
  folder.progress_prefix = "p";
  amazons3restfs_operations_t fs(nullptr);
  // Slashes, backslashes and bars are all dropped where the two parts meet, however many there
  // are, and one slash is put in: "dir\|" and "|\x" give "dir/x". An empty object still gets the
  // slash, giving "/file".
  const struct {
    std::string object;
    std::string name;
    std::string merged;
  } cases[] = {
      {"dir//", "/file", "dir/file"}, {"dir\\|", "|\\x", "dir/x"}, {"dir", "file", "dir/file"}, {"", "file", "/file"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.object + " + " + c.name);
    folder.object = c.object;
    amazons3restfs_path_t expected = folder;
    expected.object = c.merged;
    // Paths are compared after parsing, so the check does not depend on how the merged text orders
    // or quotes its attributes.
    EXPECT_EQ(ParseAmazonS3RestApiPath(fs.MergePath(SerializeAmazonS3RestApiPath(folder), c.name), false), expected);
  }
  // A folder path without an object merges too.
  const std::string bare =
      "AmazonS3RestApiFs://<path client_id=\"{6a7b8c9d-0e1f-4a2b-9c3d-4e5f6a7b8c9d}\" bucket=\"b\" />";
  // A missing object attribute counts as an empty one, so the result is the same "/file" as in the
  // last case above.
  EXPECT_EQ(ParseAmazonS3RestApiPath(fs.MergePath(bare, "file"), false).object, "/file");
}

}  // namespace
}  // namespace fslib::amazons3restfs
