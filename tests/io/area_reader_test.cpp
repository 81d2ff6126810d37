// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <vector>

#include "block_fakes.h"
#include "io/area/area_read_dev.h"
#include "io/area/data_area.h"
#include "tests/core/io/test_devices.h"

namespace {

using io::area::area_ptr_t;
using io::area::baseimpl::CreateBasicAreaReader;
using io::area::baseimpl::CreateBasicAreaReaderFromMemory;

constexpr std::uint64_t kBlock = 4096;

struct seen_t {
  std::uint64_t id;
  std::uint64_t offset;
  std::uint64_t length;
  std::uint64_t end;
  bool operator==(const seen_t&) const = default;
};

std::vector<seen_t> read_all(io::area::area_read_dev_t& reader) {
  std::vector<seen_t> seen;
  while (area_ptr_t area = reader.ReadArea()) {
    EXPECT_EQ(area->GetType(), io::area::kAreaData);
    EXPECT_TRUE(area->GetExtInfo().HasEndPosition());
    seen.push_back({area->GetId(), area->GetOffset(), area->GetLength(), area->GetExtInfo().endPosition});
  }
  return seen;
}

std::string pattern(std::uint64_t size) {
  std::string bytes(size, '\0');
  for (std::uint64_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i % 251);
  return bytes;
}

TEST(BasicAreaReader, CutsASourceIntoOneAreaPerBlock) {
  const std::uint64_t b = kBlock;
  const std::string source = pattern(3 * b + 1);
  auto device = std::make_shared<test::scripted_dev_t>(source);
  auto reader = CreateBasicAreaReader(b, device);
  std::vector<area_ptr_t> areas;
  while (area_ptr_t area = reader->ReadArea()) areas.push_back(area);
  ASSERT_EQ(areas.size(), 4u);
  const std::vector<std::uint64_t> ends = {b, 2 * b, 3 * b, 3 * b + 1};
  std::string joined;
  for (std::size_t k = 0; k < areas.size(); ++k) {
    EXPECT_EQ(areas[k]->GetId(), k);
    EXPECT_EQ(areas[k]->GetOffset(), k * b);
    EXPECT_EQ(areas[k]->GetExtInfo().endPosition, ends[k]);
    auto& data = areas[k]->GetFibBlock(0)->GetDataBlock();
    EXPECT_EQ(data.GetCompression(), 0xFF);
    EXPECT_FALSE(data.HasDigest());
    EXPECT_FALSE(data.IsEncrypted());
    joined += test::content_text(*data.GetContentBuf());
  }
  EXPECT_EQ(areas[3]->GetLength(), 1u);
  EXPECT_EQ(joined, source);

  const std::size_t reads = device->read_sizes.size();
  EXPECT_EQ(reader->ReadArea(), nullptr);
  EXPECT_EQ(device->read_sizes.size(), reads) << "after the end the source is not read again";
}

TEST(BasicAreaReader, ExactBlocksAndEmptySources) {
  const std::uint64_t b = kBlock;
  auto exact = CreateBasicAreaReaderFromMemory(b, pattern(3 * b).data(), 3 * b);
  EXPECT_EQ(read_all(*exact), (std::vector<seen_t>{{0, 0, b, b}, {1, b, b, 2 * b}, {2, 2 * b, b, 3 * b}}));
  auto empty = CreateBasicAreaReaderFromMemory(b, "", 0);
  EXPECT_EQ(empty->ReadArea(), nullptr);
  EXPECT_EQ(empty->GetName(), "Basic block reader.");
  EXPECT_EQ(empty->GetBlockSize(), b);
}

TEST(BasicAreaReader, MemoryReaderWorksOnItsOwnCopy) {
  std::string bytes = "abcd";
  auto reader = CreateBasicAreaReaderFromMemory(kBlock, bytes.data(), bytes.size());
  bytes = "zzzz";
  area_ptr_t area = reader->ReadArea();
  EXPECT_EQ(test::content_text(*area->GetFibBlock(0)->GetDataBlock().GetContentBuf()), "abcd");
}

// Hands out short reads, then reports a read error as -1.
struct short_dev_t : io::io_dev_t {
  std::vector<std::uint64_t> counts;
  std::uint64_t Read(void* buffer, std::uint64_t size) override {
    if (counts.empty()) return 0;
    const std::uint64_t n = counts.front();
    counts.erase(counts.begin());
    if (n != UINT64_MAX) std::memset(buffer, 'x', n);
    return n;
  }
  std::uint64_t Write(const void*, std::uint64_t) override { return 0; }
};

TEST(BasicAreaReader, ShortReadsGiveShortAreasAndAReadErrorEndsTheAreas) {
  auto device = std::make_shared<short_dev_t>();
  device->counts = {kBlock, 100, kBlock, UINT64_MAX, kBlock};
  auto reader = CreateBasicAreaReader(kBlock, device);
  EXPECT_EQ(read_all(*reader),
            (std::vector<seen_t>{
                {0, 0, kBlock, kBlock}, {1, kBlock, 100, kBlock + 100}, {1, kBlock + 100, kBlock, 2 * kBlock + 100}}));
}

TEST(BasicAreaReader, RefusesABlockSizeOfZero) {
  EXPECT_THROW(CreateBasicAreaReaderFromMemory(0, "a", 1), exc::runtime_exc_t);
}

}  // namespace
