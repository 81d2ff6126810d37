// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <zlib.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "core/exc/exceptions.h"
#include "core/util/fs_path_name.h"
#include "core/util/zip_writer.h"
#include "tests/support/exception_text.h"
#include "tests/support/temp_dir.h"

namespace {

// Compresses known bytes through util::zip_writer_t and checks the finished file from outside, as
// a reader without the writer's code would see it. The order is add, close, read back: the trailer
// can be checked only once the archive is complete. Le32 takes the two trailer fields apart,
// lowest address as the lowest byte, so bytes 10 27 00 00 give 10000. The second test makes the
// open itself fail and checks the exception's code and message.
std::uint32_t Le32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

TEST(ZipWriterWin, ArchiveCarriesTheGzipFrameOfTheBytesAdded) {
  testsupport::temp_dir_t dir;
  std::mt19937 random(7);
  std::string data(300000, '\0');
  // Seven different values carry under 3 bits each (log2 of 7 is about 2.8), so even random data
  // must shrink below half, which the last check relies on. The fixed seed keeps the bytes equal
  // from run to run.
  for (auto& c : data) c = static_cast<char>(random() % 7);
  // ASCII only: wine keeps names in the Unix locale's character set, and the
  // tests run without a locale.
  const std::string path = dir / "frame.gz";
  util::zip_writer_t writer(path, 9);
  writer.add_data(data.data(), 1000);
  writer.add_data(data.data() + 1000, data.size() - 1000);
  // A chunk of length 0 must leave the byte count and the trailer as they were.
  writer.add_data(data.data(), 0);
  writer.close();
  EXPECT_EQ(writer.get_bytes_added(), data.size());
  std::ifstream in(util::fs_path_from_utf8(path), std::ios::binary);
  const std::string archive((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A 10-byte header and an 8-byte trailer make 18. Stopping here also keeps the size - 8 below
  // from wrapping around.
  ASSERT_GT(archive.size(), 18u);
  EXPECT_EQ(static_cast<unsigned char>(archive[0]), 0x1f);
  EXPECT_EQ(static_cast<unsigned char>(archive[1]), 0x8b);
  EXPECT_EQ(archive[2], 8) << "deflate";
  // The trailer: CRC-32 and length of the uncompressed bytes.
  const auto crc = crc32(0L, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
  EXPECT_EQ(Le32(archive, archive.size() - 8), crc);
  EXPECT_EQ(Le32(archive, archive.size() - 4), data.size());
  EXPECT_LT(archive.size(), data.size() / 2);
}

TEST(ZipWriterWin, AFolderThatIsMissingFailsTheOpenWithTheSystemText) {
  testsupport::temp_dir_t dir;
  const std::string path = dir / "none/a.gz";
  try {
    util::zip_writer_t writer(path, 6);
    ADD_FAILURE() << "opened an archive in a missing folder";
  } catch (const exc::runtime_exc_t& e) {
    ASSERT_EQ(e.get_lines().size(), 2u);
    EXPECT_EQ(e.get_code(), ENOENT);
    EXPECT_EQ(e.get_lines()[1].text, "Failed to open GZ archive [" + path + "].");
  }
}

}  // namespace
