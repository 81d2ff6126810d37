// SPDX-License-Identifier: GPL-3.0-or-later
// The S3 read stream against the npm S3 server (which checks signatures),
// through a client registered in the process-wide registry.
#include "cloud/s3fs/s3fs_file_streams.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "cloud/s3/s3_client_registry.h"
#include "core/util/guid.h"
#include "tests/cloud/s3/s3_client_fixture.h"
#include "tests/support/bytes.h"
#include "tests/support/exception_text.h"
#include "tests/support/temp_dir.h"

namespace fslib::amazons3restfs {
namespace {

using amazon_rest::s3::EObjectStorageClass;
using s3test::Bounded;

// The 17 bytes past 3 MiB bring the size to 3145745, so the object does not end on a round
// boundary.
constexpr std::size_t kObjectSize = 3 * 1024 * 1024 + 17;

// The generator has a fixed seed, so every run stores and expects the same bytes. Each byte is the
// low eight bits of one draw.
std::shared_ptr<cnt::array_t<char>> RandomBytes(std::size_t size) {
  auto data = std::make_shared<cnt::array_t<char>>(size);
  std::mt19937 random(7);
  for (std::size_t i = 0; i < size; ++i) (*data)[i] = static_cast<char>(random());
  return data;
}

// Every test gets a server process of its own, which lets one of them shut it down halfway. The
// client id is the same each time while the port is not, so tests sharing a process need the
// latest registration to be the one that streams find.
class S3ReadStream : public testing::Test {
 protected:
  void SetUp() override {
    m_peer = s3test::StartS3rver(m_data.path());
    const std::string endpoint = "http://127.0.0.1:" + std::to_string(m_peer->port());
    m_clientId = util::astr_to_guid("{5e3d0c1a-2b4f-4c6d-8e9f-0a1b2c3d4e5f}");
    amazon_rest::s3::RegisterS3Client(amazon_rest::s3::GetS3ClientRegistry(), m_clientId, endpoint, "us-east-1",
                                      "S3RVER", "S3RVER", "", {}, amazon_rest::s3::EAddressingStyle::PathStyle);
    m_bytes = RandomBytes(kObjectSize);
    // Waiting for the upload matters: a stream asks for the object's size when it opens and fails
    // if the key is not there.
    Bounded(s3test::MakeClient(endpoint)->PutObject("bucket", "dir/file.ksf", m_bytes, EObjectStorageClass::Standard,
                                                    {}, {}));
  }

  std::string ObjectPath(const std::string& key) const {
    amazons3restfs_path_t path;
    path.client_id = m_clientId;
    path.bucket = "bucket";
    path.object = key;
    return SerializeAmazonS3RestApiPath(path);
  }

  // There is no range check, so offset + length must stay within the object. Expected(150, 50)
  // gives bytes 150 to 199.
  std::vector<char> Expected(std::uint64_t offset, std::uint64_t length) const {
    return std::vector<char>(m_bytes->begin() + offset, m_bytes->begin() + offset + length);
  }

  s3test::short_waits_t m_waits;
  testsupport::temp_dir_t m_data;
  // Declared after m_data and so destroyed before it: the server goes before the directory it was
  // started on.
  std::unique_ptr<testsupport::peer_process_t> m_peer;
  util::guid_t m_clientId;
  std::shared_ptr<cnt::array_t<char>> m_bytes;
};

TEST_F(S3ReadStream, ReadsAtAnyOffsetTheBytesThatWerePut) {
  amazons3restfs_file_rstream_t stream(ObjectPath("dir/file.ksf"), std::make_shared<io::CNetworkTrottlingCtx>());
  EXPECT_EQ(stream.GetSize(), kObjectSize);
  std::mt19937_64 random(11);
  for (int i = 0; i < 30; ++i) {
    const std::uint64_t offset = random() % kObjectSize;
    // The offset is below the size, so at least one byte is left and the modulus is never zero. At
    // the last byte the length can only be 1; further in it ranges from 1 to 300000 or to the end,
    // whichever is less.
    const std::uint64_t length = 1 + random() % std::min<std::uint64_t>(kObjectSize - offset, 300000);
    SCOPED_TRACE(std::to_string(offset) + "+" + std::to_string(length));
    std::vector<char> buffer(length);
    ASSERT_EQ(stream.SeekTo(offset), offset);
    ASSERT_EQ(stream.Read(buffer.data(), length), length);
    EXPECT_TRUE(testsupport::same_bytes(buffer, Expected(offset, length)));
  }
  // Reads follow each other from where the last one ended.
  stream.SeekTo(100);
  std::vector<char> first(50), second(50);
  stream.Read(first.data(), 50);
  stream.Read(second.data(), 50);
  // The first read moved the position from 100 to 150, so the second must hold bytes 150 to 199
  // without another seek.
  EXPECT_EQ(second, Expected(150, 50));
}

TEST_F(S3ReadStream, ReadAcrossTheEndReturnsTheRestAndAtTheEndNothingWithoutARequest) {
  amazons3restfs_file_rstream_t stream(ObjectPath("dir/file.ksf"), std::make_shared<io::CNetworkTrottlingCtx>());
  std::vector<char> buffer(1000, 'x');
  stream.SeekTo(kObjectSize - 10);
  // The request is for 1000 bytes with 10 left: a short count is the normal answer at the end, not
  // an error.
  ASSERT_EQ(stream.Read(buffer.data(), buffer.size()), 10u);
  EXPECT_TRUE(
      testsupport::same_bytes(std::vector<char>(buffer.begin(), buffer.begin() + 10), Expected(kObjectSize - 10, 10)));
  // The byte after the ten returned keeps its fill value, so nothing was written past the reported
  // count.
  EXPECT_EQ(buffer[10], 'x');

  // With the server gone any request would fail.
  m_peer.reset();
  // The first two cases start at or beyond the end, the last two ask for zero bytes inside the
  // object. Seeking past the end must itself succeed for the second one to reach its read.
  const struct {
    std::uint64_t offset;
    std::uint64_t length;
  } cases[] = {{kObjectSize, 1000}, {kObjectSize + 5000, 1}, {0, 0}, {17, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.length));
    stream.SeekTo(c.offset);
    EXPECT_EQ(stream.Read(buffer.data(), c.length), 0u);
  }
  // The server is already gone here, so the size has to come from what the stream kept since it
  // was opened.
  EXPECT_EQ(stream.GetSize(), kObjectSize);
}

TEST_F(S3ReadStream, OpenFailuresNameThePath) {
  const std::string missing = ObjectPath("dir/none");
  // The text holds the whole chain of messages, so the inner failure to get the size and the outer
  // failure to open are both looked for in it.
  const std::string what = testsupport::what_of(
      [&] { amazons3restfs_file_rstream_t(missing, std::make_shared<io::CNetworkTrottlingCtx>()); });
  EXPECT_NE(what.find("Failed to get file size from Amazon S3 Rest API stream. Path: [" + missing + "]"),
            std::string::npos)
      << what;
  EXPECT_NE(what.find("Failed to open Amazon S3 Rest API read stream. Path: [" + missing + "]"), std::string::npos)
      << what;

  amazons3restfs_path_t unknown;
  unknown.client_id = util::astr_to_guid("{00000000-0000-0000-0000-0000000000aa}");
  unknown.bucket = "bucket";
  unknown.object = "dir/file.ksf";
  const std::string unknownPath = SerializeAmazonS3RestApiPath(unknown);
  // The bucket and key do exist; the client id alone is unknown. The first message must therefore
  // come from the registry lookup, not from a request.
  EXPECT_EQ(testsupport::first_msg_of(
                [&] { amazons3restfs_file_rstream_t(unknownPath, std::make_shared<io::CNetworkTrottlingCtx>()); }),
            "Unknown Amazon S3 Rest API client id: {00000000-0000-0000-0000-0000000000aa}");
}

TEST(S3WriteStream, RefusesToBeCreated) {
  // The exception comes from the constructor, so the path "any" need not be a valid one.
  EXPECT_EQ(testsupport::first_msg_of<exc::CNotImplExc>([] { amazons3restfs_file_wstream_t("any", 10); }),
            "Method amazons3restfs_file_wstream_t is not implemented.");
}

}  // namespace
}  // namespace fslib::amazons3restfs
