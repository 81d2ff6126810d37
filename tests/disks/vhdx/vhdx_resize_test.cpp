// SPDX-License-Identifier: GPL-3.0-or-later
// Growing and shrinking the BAT with the virtual size: what lies in its way moves, and qemu-img agrees.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "disks/vhdx/vhdx_data.h"
#include "disks/vhdx/vhdx_resizer.h"
#include "tests/disks/vhdx/vhdx_image_support.h"
#include "tests/support/temp_dir.h"

namespace vhdx_resize_test {

using namespace disklib::vhdx;
namespace vx_detail = disklib::vhdx::detail;
using data::SVhdxDataCursor;
using testing::HasSubstr;
using vhdx_image::kMiB;

std::vector<std::uint8_t> pattern(std::size_t size, std::uint32_t seed) {
  std::vector<std::uint8_t> bytes(size);
  std::mt19937 random(seed);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random() | 1);
  return bytes;
}

// An image opened for writing, its metadata read through a region the resizer may move.
struct writable_t {
  explicit writable_t(const std::string& imagePath, bool difference = false) : path(imagePath) {
    file = vhdx_image::open_file(path, false);
    image = vhdx_image::open_image(file, difference);
    metadataRegion = std::make_shared<region::CVhdxRegion>(file, image.table->FindEntry(guids::kMetadataRegion),
                                                           image.table);
    metadata = std::make_shared<region::CVhdxMetadata>(metadataRegion);
    metadata->read(metadataRegion);
    allocator = std::make_shared<data::CVhdxBlockAllocator>(file, static_cast<std::uint32_t>(image.blockSize),
                                                            image.bat->GetChunkRatio(), nullptr, image.bat,
                                                            image.allocator);
  }
  void Write(std::uint64_t offset, std::vector<std::uint8_t> bytes) {
    data::CBaseVhdxDataWriter writer(file, allocator, image.bat);
    SVhdxDataCursor cursor(static_cast<std::uint32_t>(image.blockSize), offset, bytes.data(),
                           static_cast<std::uint32_t>(bytes.size()));
    writer.Write(cursor);
  }
  std::vector<std::uint8_t> Read(std::uint64_t offset, std::uint32_t size) {
    std::vector<std::uint8_t> bytes(size);
    data::CBaseVhdxDataReader reader(file, image.bat);
    SVhdxDataCursor cursor(static_cast<std::uint32_t>(image.blockSize), offset, bytes.data(), size);
    reader.Read(cursor);
    return bytes;
  }
  void Resize(std::uint64_t size, bool allocateAll) {
    utils::CVhdxResizer resizer(file, image.bat, image.allocator, image.blockSize, image.bat->GetChunkRatio(),
                                allocateAll);
    resizer.AddRelocatableRegion(metadataRegion);
    resizer.ResizeBat(size);
    metadata->SetUint64Property("VirtualDiskSize.VirtualDiskSize", size);
    metadata->write();
    file->Flush();
  }

  std::string path;
  std::shared_ptr<base::CVhdxFilePartition> file;
  vhdx_image::opened_image_t image;
  std::shared_ptr<region::CVhdxRegion> metadataRegion;
  std::shared_ptr<region::CVhdxMetadata> metadata;
  std::shared_ptr<data::CVhdxBlockAllocator> allocator;
};

// A sparse raw file of that size with the pieces written into it.
void write_raw(const std::string& path, std::uint64_t size,
               const std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>>& pieces) {
  { std::ofstream create(path, std::ios::binary | std::ios::trunc); }
  std::filesystem::resize_file(path, size);
  std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
  for (const auto& [at, bytes] : pieces) {
    out.seekp(static_cast<std::streamoff>(at));
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
}

void expect_qemu_agrees(const std::string& image, const std::string& raw) {
  int status = -1;
  const std::string check = vhdx_image::tool("qemu-img check -f vhdx '" + image + "'", &status);
  EXPECT_EQ(status, 0) << check;
  EXPECT_THAT(check, HasSubstr("No errors were found on the image."));
  const std::string compare = vhdx_image::tool("qemu-img compare -f vhdx -F raw '" + image + "' '" + raw + "'", &status);
  EXPECT_EQ(status, 0) << compare;
  EXPECT_THAT(compare, HasSubstr("Images are identical."));
}

TEST(VhdxResize, GrowingMovesTheMetadataRegionAndBlocksOutOfTheNewTable) {
  testsupport::temp_dir_t dir;
  const std::string path = dir / "grow.vhdx", raw = dir / "grow.raw";
  vhdx_image::format_file(path, vx_detail::CVhdxScheme(std::vector<std::uint8_t>(64, 0), kMiB, 64 * kMiB, 512, 4096,
                                                       vhdx_guid_t::Generate(), vx_detail::EVhdxDiskType::dynamic));
  {
    // The metadata moves to right after the table; [2, 3) MiB becomes a hole.
    writable_t w(path);
    w.metadataRegion->Relocate(4 * kMiB);
    w.image.table->write();
    w.file->Flush();
  }
  writable_t w(path);
  const auto block0 = pattern(kMiB, 1), block1 = pattern(kMiB, 2), block9 = pattern(kMiB, 3);
  w.Write(0, block0);
  w.Write(kMiB, block1);
  w.Write(9 * kMiB, block9);
  ASSERT_EQ(w.image.bat->GetDataEntry(0).GetOffset(), 2 * kMiB);
  ASSERT_EQ(w.image.bat->GetDataEntry(1).GetOffset(), 5 * kMiB);
  ASSERT_EQ(w.image.bat->GetDataEntry(9).GetOffset(), 6 * kMiB);
  // 64 chunks of 4,097 entries take a little over 2 MiB: the table grows to [3, 6) MiB.
  const std::uint64_t newSize = 260000 * kMiB;
  w.Resize(newSize, false);

  EXPECT_EQ(w.image.bat->GetPayloadBlockCount(), 260000u);
  EXPECT_EQ(w.image.bat->GetChunkCount(), 64u);
  const auto batEntry = w.image.table->FindEntry(guids::kBatRegion);
  EXPECT_EQ(batEntry->GetFileOffset(), 3 * kMiB);
  EXPECT_EQ(batEntry->GetLength(), 3 * kMiB);
  const std::uint64_t metadataAt = w.image.table->FindEntry(guids::kMetadataRegion)->GetFileOffset();
  EXPECT_GE(metadataAt, 7 * kMiB);
  EXPECT_EQ(w.image.bat->GetDataEntry(0).GetOffset(), 2 * kMiB);
  EXPECT_GE(w.image.bat->GetDataEntry(1).GetOffset(), 7 * kMiB);
  EXPECT_NE(w.image.bat->GetDataEntry(1).GetOffset(), metadataAt);
  EXPECT_EQ(w.image.bat->GetDataEntry(9).GetOffset(), 6 * kMiB);
  for (std::uint64_t i = 64; i < 260000; i += 997) EXPECT_EQ(w.image.bat->GetDataEntry(i).GetState(), 0u) << i;

  const auto reopened = writable_t(path);
  EXPECT_EQ(reopened.image.diskSize, newSize);
  EXPECT_EQ(reopened.image.bat->GetDataEntry(1).GetOffset(), w.image.bat->GetDataEntry(1).GetOffset());
  // Comparing 254 GiB would read it all: qemu-img checks the whole table,
  // copies out the first 16 MiB, and pyvhdi reads both ends.
  int status = -1;
  const std::string check = vhdx_image::tool("qemu-img check -f vhdx '" + path + "'", &status);
  EXPECT_EQ(status, 0) << check;
  EXPECT_THAT(check, HasSubstr("No errors were found on the image."));
  const std::string head = dir / "head.raw", expected = dir / "expected.raw";
  const std::string dd = vhdx_image::tool(
      "qemu-img dd -f vhdx -O raw bs=1M count=16 if='" + path + "' of='" + head + "'", &status);
  EXPECT_EQ(status, 0) << dd;
  write_raw(expected, 16 * kMiB, {{0, block0}, {kMiB, block1}, {9 * kMiB, block9}});
  const std::string compare = vhdx_image::tool("cmp '" + head + "' '" + expected + "'", &status);
  EXPECT_EQ(status, 0) << compare;
  // pyvhdi reads the same head, and zero at the far end of the grown disk.
  const std::string pyvhdi = vhdx_image::tool(
      "/usr/bin/python3 -c \"import pyvhdi; f = pyvhdi.file(); f.open('" + path +
          "'); print(f.read_buffer_at_offset(16 * 1048576, 0) == open('" + expected +
          "', 'rb').read(), f.read_buffer_at_offset(1048576, f.get_media_size() - 1048576) == bytes(1048576))\"",
      &status);
  EXPECT_EQ(status, 0) << pyvhdi;
  EXPECT_EQ(pyvhdi, "True True\n");
  const std::string info = vhdx_image::tool("qemu-img info --output=json '" + path + "'", &status);
  EXPECT_THAT(info, HasSubstr("\"virtual-size\": " + std::to_string(newSize)));
}

TEST(VhdxResize, AFixedImageAllocatesEveryNewBlockAndShrinksBack) {
  testsupport::temp_dir_t dir;
  const std::string path = dir / "fixed.vhdx", raw = dir / "fixed.raw";
  const std::uint64_t fileSize = vhdx_image::format_file(
      path, vx_detail::CVhdxScheme(std::vector<std::uint8_t>(64, 1), kMiB, 64 * kMiB, 512, 4096,
                                   vhdx_guid_t::Generate(), vx_detail::EVhdxDiskType::fixed));
  const auto head = pattern(3 * kMiB, 4), tail = pattern(kMiB, 5);
  {
    writable_t w(path);
    w.Write(100, head);
    w.Write(63 * kMiB, tail);
    w.Resize(96 * kMiB + 4096, true);
    EXPECT_EQ(w.image.bat->GetPayloadBlockCount(), 97u);
    for (std::uint64_t i = 0; i < 97; ++i) {
      EXPECT_EQ(w.image.bat->GetDataEntry(i).GetState(), 6u) << i;
      if (i >= 64) {
        EXPECT_EQ(w.image.bat->GetDataEntry(i).GetOffset(), fileSize + (i - 64) * kMiB) << i;
      }
    }
  }
  write_raw(raw, 96 * kMiB + 4096, {{100, head}, {63 * kMiB, tail}});
  expect_qemu_agrees(path, raw);

  {
    writable_t w(path);
    w.Resize(32 * kMiB, true);
    EXPECT_EQ(w.image.bat->GetPayloadBlockCount(), 32u);
    EXPECT_EQ(w.Read(100, 3 * kMiB), head);
    // Entries of the dropped blocks are zero in the file.
    EXPECT_EQ(w.image.bat->GetEntry(40).GetState(), 0u);
  }
  write_raw(raw, 32 * kMiB, {{100, head}});
  expect_qemu_agrees(path, raw);

  writable_t w(path);
  utils::CVhdxResizer resizer(w.file, w.image.bat, w.image.allocator, kMiB, 4096, true);
  try {
    resizer.ResizeBat(1ull << 47);
    ADD_FAILURE() << "no failure";
  } catch (const std::exception& e) {
    EXPECT_THAT(e.what(), HasSubstr("is larger than the format allows"));
    EXPECT_THAT(e.what(), HasSubstr("Failed to resize VHDX BAT. New virtual disk size: [140737488355328]."));
  }
  EXPECT_EQ(w.image.bat->GetPayloadBlockCount(), 32u);
}

TEST(VhdxResize, ADifferencingTableKeepsItsLastChunksBitmapEntryWhenItGrows) {
  // 16 blocks of 1 MiB, ratio 4,096: one partial chunk whose bitmap entry lies at index 4,096.
  testsupport::temp_dir_t dir;
  const std::string path = dir / "child.vhdx";
  vhdx_image::format_file(path, vx_detail::CVhdxScheme(std::vector<std::uint8_t>(16, 0), kMiB, 16 * kMiB, 512, 4096,
                                                       vhdx_guid_t(), vx_detail::EVhdxDiskType::dynamic));
  writable_t w(path, true);
  w.image.bat->GetBitmapEntry(0).Set(6, w.image.allocator->Allocate(kMiB));
  w.image.bat->GetDataEntry(3).Set(7, w.image.allocator->Allocate(kMiB));
  const std::uint64_t bitmapAt = w.image.bat->GetBitmapEntry(0).GetOffset();
  w.Resize(20 * kMiB, false);
  EXPECT_EQ(w.image.bat->GetBitmapEntry(0).GetState(), 6u);
  EXPECT_EQ(w.image.bat->GetBitmapEntry(0).GetOffset(), bitmapAt);
  EXPECT_EQ(w.image.bat->GetDataEntry(3).GetState(), 7u);
  EXPECT_NO_THROW(w.image.bat->Validate(vx_detail::EVhdxDiskType::difference));
  const auto reopened = vhdx_image::open_image(vhdx_image::open_file(path, true), true);
  EXPECT_EQ(reopened.bat->GetBitmapEntry(0).GetOffset(), bitmapAt);
  EXPECT_EQ(reopened.bat->GetPayloadBlockCount(), 20u);

  // Shrinking inside the chunk drops the cut blocks' entries but keeps the bitmap.
  w.image.bat->GetDataEntry(12).Set(7, w.image.allocator->Allocate(kMiB));
  w.Resize(8 * kMiB, false);
  EXPECT_EQ(w.image.bat->GetBitmapEntry(0).GetOffset(), bitmapAt);
  EXPECT_EQ(w.image.bat->GetEntry(12).GetState(), 0u);
  EXPECT_EQ(w.image.bat->GetEntry(12).GetOffset(), 0u);
}

}  // namespace vhdx_resize_test
