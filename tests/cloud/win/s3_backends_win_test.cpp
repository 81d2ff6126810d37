// SPDX-License-Identifier: GPL-3.0-or-later
// The S3 file-system back-end and the S3 disk of the Windows build, in
// process with a registered client id, against the npm S3 server on the
// Linux side (kept by CTest steps): a backup chain a Linux program wrote,
// stored in the server, lists and reads back through S3 paths; a disk
// written through its area writer becomes the object.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cloud/cloud_fs_backends.h"
#include "cloud/s3/s3_client.h"
#include "cloud/s3/s3_client_registry.h"
#include "cloud/s3disk/s3_disk.h"
#include "cloud/s3disk/s3_disk_backend.h"
#include "cloud/s3disk/s3_disk_path.h"
#include "cloud/s3fs/s3fs_path.h"
#include "core/synch/completion_port.h"
#include "core/util/guid.h"
#include "disks/disk_path_dispatcher.h"
#include "fs/path_factory.h"
#include "io/throttling.h"
#include "tests/cloud/s3/s3_client_fixture.h"
#include "tests/support/bytes.h"
#include "tests/support/exception_text.h"
#include "tests/support/peer_keeper.h"
#include "tests/support/temp_dir.h"

// <wingdi.h>, under the support headers, would rename the client's GetObject.
#undef GetObject

namespace s3_backends_win_test {

using amazon_rest::s3::EObjectStorageClass;
using s3test::Bounded;

std::string Endpoint() { return "http://127.0.0.1:" + std::to_string(testsupport::kept_peer_port("cloud_s3rver")); }

// Bytes from 0 to 250; seed 1 gives 1, 14, 27 and so on. The pattern repeats after 251 bytes,
// which is prime, so data shifted by a sector or another power of two does not compare equal.
std::vector<char> Pattern(std::size_t size, int seed) {
  std::vector<char> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 13 + seed) % 251);
  return bytes;
}

// The members are initialised before the constructor's body runs, so the client id exists when it
// is registered. Each test registers a new id, which keeps it apart from entries left in the
// registry. The back-ends are installed again for each test, so installing them must be
// repeatable.
class WinS3Backends : public testing::Test {
 protected:
  WinS3Backends() {
    fslib::InstallCloudFsBackends();
    disklib::amazon_s3::InstallS3DiskBackend();
    // Path style keeps the bucket in the URL's path, as a numeric address cannot take the bucket
    // as a subdomain.
    amazon_rest::s3::RegisterS3Client(amazon_rest::s3::GetS3ClientRegistry(), m_clientId, Endpoint(), "us-east-1",
                                      "S3RVER", "S3RVER", "", {}, amazon_rest::s3::EAddressingStyle::PathStyle);
  }

  // A null `client` means the fixture's registered id; the test of an unknown id passes its own.
  std::string FsPath(const std::string& key, const util::guid_t* client = nullptr) const {
    fslib::amazons3restfs::amazons3restfs_path_t path;
    path.client_id = client ? *client : m_clientId;
    path.bucket = "bucket";
    path.object = key;
    return fslib::amazons3restfs::SerializeAmazonS3RestApiPath(path);
  }
  std::string DiskPath(const std::string& key) const {
    return disklib::amazon_s3::MakeAmazonS3DiskPath({m_clientId, "bucket", key});
  }
  // Puts the object through the fixture's own client, beside the back-ends under test. The bytes
  // are copied into a shared array that the asynchronous request can hold on to.
  void Put(const std::string& key, const std::vector<char>& bytes) const {
    Bounded(m_client->PutObject("bucket", key, std::make_shared<cnt::array_t<char>>(bytes), EObjectStorageClass::Standard,
                                {}, {}),
            120);
  }
  // Reads with offset and size 0, meaning the whole object, and again beside the back-ends, so a
  // fault in them cannot hide itself.
  std::vector<char> Get(const std::string& key) const {
    const auto data = Bounded(m_client->GetObject("bucket", key, 0, 0, ""), 120);
    return std::vector<char>(data.Data.begin(), data.Data.end());
  }

  s3test::short_waits_t m_waits;
  util::guid_t m_clientId = util::guid_t::create_new();
  std::shared_ptr<amazon_rest::s3::CAmazonS3RestApiClient> m_client = s3test::MakeClient(Endpoint());
};

// One chain's backup files (the web server's full backup and its two
// increments), as the Linux demo-chain writer left them.
std::map<std::string, std::vector<char>> ChainFiles() {
  std::map<std::string, std::vector<char>> files;
  const std::filesystem::path chain = std::filesystem::path(EXTRACT_BINARY_DIR) / "tests/cloud/demo_chain/chain";
  for (const auto& entry : std::filesystem::directory_iterator(chain)) {
    // Takes just names that begin with "WebJob"; other files in the directory belong to other
    // chains or are not backups.
    if (entry.path().filename().string().rfind("WebJob", 0) != 0) continue;
    const std::string bytes = testsupport::read_file(entry.path().string());
    files[entry.path().filename().string()] = std::vector<char>(bytes.begin(), bytes.end());
  }
  return files;
}

TEST_F(WinS3Backends, AStoredChainListsAndReadsBackThroughS3PathsEqualToItsFiles) {
  const auto files = ChainFiles();
  // Checked before the comparisons below, which two empty maps would pass.
  ASSERT_EQ(files.size(), 3u);
  for (const auto& [name, bytes] : files) Put("win/chain/" + name, bytes);

  const fslib::fs_operations_ptr_t fs =
      fslib::GetFsOperations(FsPath("win/chain"), std::make_shared<io::CNetworkTrottlingCtx>());
  std::map<std::string, std::uint64_t> listed;
  for (const util::file_info_t& info : fs->EnumerateDirectoryContent(FsPath("win/chain"))) {
    // Name and size are optional fields, and their values mean something only when marked present.
    ASSERT_TRUE(info.name.present && info.size.present);
    listed[info.name.value] = info.size.value;
  }
  std::map<std::string, std::uint64_t> expected;
  // The listing gives whole keys and not bare file names, so the folder is put in front here as
  // well.
  for (const auto& [name, bytes] : files) expected["win/chain/" + name] = bytes.size();
  EXPECT_EQ(listed, expected);

  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    const std::string path = FsPath("win/chain/" + name);
    ASSERT_TRUE(fs->IsFileExist(path));
    const fslib::file_rstream_ptr_t stream = fs->OpenFile4Read(path);
    ASSERT_EQ(stream->GetSize(), bytes.size());
    // In pieces that do not fall on the back-end's own read sizes.
    std::vector<char> read;
    // 8388615 bytes. The odd seven move the start of each following read off the MiB boundaries,
    // so joins inside the stream get exercised.
    std::vector<char> piece(8 * 1048576 + 7);
    for (;;) {
      // A read may return less than was asked for; just `got` bytes are appended, and zero marks
      // the end.
      const std::size_t got = stream->Read(piece.data(), piece.size());
      if (got == 0) break;
      read.insert(read.end(), piece.begin(), piece.begin() + got);
    }
    EXPECT_TRUE(testsupport::same_bytes(read, bytes));
  }
}

TEST_F(WinS3Backends, AnUnregisteredClientIdFailsNamingIt) {
  const util::guid_t unknown = util::astr_to_guid("{00000000-0000-0000-0000-0000000000bb}");
  // Both calls stand inside the lambda, so the test holds whether the id is looked up when the
  // operations are made or at their first use.
  EXPECT_EQ(testsupport::first_msg_of([&] {
              fslib::GetFsOperations(FsPath("file", &unknown), std::make_shared<io::CNetworkTrottlingCtx>())
                  ->IsFileExist(FsPath("file", &unknown));
            }),
            "Unknown Amazon S3 Rest API client id: {00000000-0000-0000-0000-0000000000bb}");
}

TEST_F(WinS3Backends, ADiskReadsRangesOfItsObject) {
  const std::vector<char> bytes = Pattern(300000, 1);
  Put("win/disk/read", bytes);
  auto disk = disklib::CreateDiskByPath(DiskPath("win/disk/read"), true, std::make_shared<io::CNetworkTrottlingCtx>());
  EXPECT_EQ(disk->GetDiskSize(), bytes.size());
  // The first sector, a single byte off alignment, 64 KiB from inside, the last byte (299999 + 1 =
  // 300000) and the whole object.
  for (auto [offset, size] :
       std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 512}, {1, 1}, {4096, 65536}, {299999, 1}, {0, 300000}}) {
    SCOPED_TRACE(std::to_string(offset) + "+" + std::to_string(size));
    std::vector<char> got(size);
    disk->Read(offset, size, got.data());
    EXPECT_TRUE(testsupport::same_bytes(got, std::vector<char>(bytes.begin() + offset, bytes.begin() + offset + size)));
  }
}

TEST_F(WinS3Backends, ADiskWrittenThroughItsAreaWriterWithAGapBecomesTheObject) {
  // An older object under the same key makes it visible when the new content takes over.
  Put("win/disk/img", {'o', 'l', 'd'});
  const std::vector<char> bytes = Pattern(350, 2);
  auto disk = std::dynamic_pointer_cast<disklib::amazon_s3::CAmazonS3Disk>(
      disklib::CreateDiskByPath(DiskPath("win/disk/img"), false, std::make_shared<io::CNetworkTrottlingCtx>()));
  ASSERT_TRUE(disk);
  // Created before the first write, as the writes to the disk below are collected by this writer.
  auto writer = disk->TryCreateAreaWriter();
  ASSERT_TRUE(writer);
  EXPECT_EQ(writer->GetName(), "DISK WRITER: bucket/win/disk/img");
  // The three writes cover bytes 0 to 150 and 300 to 350, leaving a gap of 150 bytes between them.
  disk->Write(0, 100, bytes.data());
  disk->Write(100, 50, bytes.data() + 100);
  disk->Write(300, 50, bytes.data() + 300);
  char old[3];
  // Until Finalize the object is unchanged, so a read still returns the old three bytes although
  // new data was written over that range.
  disk->Read(0, 3, old);
  EXPECT_EQ(std::string(old, 3), "old");
  writer->Finalize(std::make_shared<synch::completion_port_t>());
  std::vector<char> expected(bytes.begin(), bytes.begin() + 150);
  // Grows the first 150 bytes to 300 with zeros, which is what the gap must read as. The last 50
  // bytes then bring the length to 350, with nothing left of the old object.
  expected.resize(300, 0);
  expected.insert(expected.end(), bytes.begin() + 300, bytes.end());
  EXPECT_TRUE(testsupport::same_bytes(Get("win/disk/img"), expected));
  // Writer and disk are released before the listing, so whatever they clean up on destruction is
  // done by then.
  writer.reset();
  disk.reset();
  // The zero template the writer started from (a key of its own) is gone.
  std::vector<std::string> keys;
  // The key serves as a prefix here, so a helper object named after it would be listed too.
  for (const auto& object : Bounded(m_client->GetBucket("bucket", "win/disk/img", "", "", 0)).Contents)
    keys.push_back(object.Key);
  EXPECT_EQ(keys, std::vector<std::string>{"win/disk/img"});
}

}  // namespace s3_backends_win_test
