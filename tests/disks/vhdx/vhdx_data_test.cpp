// SPDX-License-Identifier: GPL-3.0-or-later
// Payload reads and writes of base images (against qemu-img and pyvhdi) and of
// differencing images (against a byte model over a parent in memory).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "disks/vhdx/vhdx_async_task.h"
#include "disks/vhdx/vhdx_data.h"
#include "tests/disks/vhdx/vhdx_image_support.h"
#include "tests/disks/vhdx/vhdx_test_support.h"
#include "tests/logging/log_capture.h"
#include "tests/support/temp_dir.h"

namespace vhdx_data_test {

using namespace disklib::vhdx;
namespace vx_detail = disklib::vhdx::detail;
using data::SVhdxDataCursor;
using testing::HasSubstr;
using vhdx_image::kMiB;

using vhdx_test::error_of;

// The generator is seeded by the caller, so the same size and seed give the same bytes on every
// run. Setting the low bit makes each byte odd and therefore nonzero, so pattern data never
// contains a run of zeros that a writer could treat as a zero chunk, and never equals a block that
// reads as zero.
std::vector<std::uint8_t> pattern(std::size_t size, std::uint32_t seed) {
  std::vector<std::uint8_t> bytes(size);
  std::mt19937 random(seed);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random() | 1);
  return bytes;
}

// Records every read that reaches it.
class counting_partition_t : public base::IVhdxPartition {
 public:
  explicit counting_partition_t(base::partition_ptr_t inner) : m_inner(std::move(inner)) {}
  void Read(std::uint64_t offset, void* buffer, std::uint32_t size) override {
    // Recorded before the call is forwarded, so a read that throws is still listed.
    reads.emplace_back(offset, size);
    m_inner->Read(offset, buffer, size);
  }
  std::uint32_t Write(std::uint64_t offset, const void* buffer, std::uint32_t size) override {
    return m_inner->Write(offset, buffer, size);
  }
  void ReadAsync(std::uint64_t offset, void* buffer, std::uint32_t size,
                 const std::shared_ptr<base::IVhdxDiskAsyncIoTask>& task) override {
    reads.emplace_back(offset, size);
    m_inner->ReadAsync(offset, buffer, size, task);
  }
  void Flush() override { m_inner->Flush(); }
  std::uint64_t GetSize() override { return m_inner->GetSize(); }

  std::vector<std::pair<std::uint64_t, std::uint32_t>> reads;

 private:
  base::partition_ptr_t m_inner;
};

// Stands in for the parent disk with a plain byte vector. Its size is the vector's size, and each
// request is recorded so that tests can check which ranges were asked of the parent and which were
// not.
class mem_parent_t : public data::IVhdxParentDisk {
 public:
  explicit mem_parent_t(std::vector<std::uint8_t> content) : bytes(std::move(content)) {}
  std::uint64_t DiskSize() override { return bytes.size(); }
  void DiskRead(std::uint64_t offset, void* buffer, std::uint32_t length) override {
    reads.emplace_back(offset, length);
    // The length is compared with what is left after the offset, not added to it, so a huge offset
    // cannot wrap around and pass. The first half of the test keeps the subtraction from going
    // below zero.
    if (offset > bytes.size() || length > bytes.size() - offset) throw exc::runtime_exc_t("parent read past its end");
    std::memcpy(buffer, bytes.data() + offset, length);
  }
  void DiskReadAsync(std::uint64_t offset, void* buffer, std::uint32_t length,
                     const std::shared_ptr<base::IVhdxDiskAsyncIoTask>& task) override {
    // The part is announced before the copy and completed right after it, on the calling thread.
    // If DiskRead throws, the part stays announced but not completed.
    task->AddPart(offset, length);
    DiskRead(offset, buffer, length);
    task->OnPartCompleted(offset, length);
  }
  std::vector<std::uint8_t> bytes;
  std::vector<std::pair<std::uint64_t, std::uint32_t>> reads;
};

// --- Base images ----------------------------------------------------------

struct base_image_t {
  base_image_t(std::uint64_t size, std::uint64_t block) : path(dir / "base.vhdx"), model(size, 0) {
    // The scheme takes one entry per block, here all 0, so size should be a multiple of block: 64
    // MiB in 1 MiB blocks gives 64 entries.
    const vx_detail::CVhdxScheme scheme(std::vector<std::uint8_t>(size / block, 0), block, size, 512, 4096,
                                        vhdx_guid_t::Generate(), vx_detail::EVhdxDiskType::dynamic);
    vhdx_image::format_file(path, scheme);
    file = vhdx_image::open_file(path, false);
    image = vhdx_image::open_image(file);
    // The null argument is the place where diff_image_t passes its parent; a base image has none.
    allocator = std::make_shared<data::CVhdxBlockAllocator>(file, static_cast<std::uint32_t>(block),
                                                            image.bat->GetChunkRatio(), nullptr, image.bat,
                                                            image.allocator);
    writer = std::make_shared<data::CBaseVhdxDataWriter>(file, allocator, image.bat);
    reader = std::make_shared<data::CBaseVhdxDataReader>(file, image.bat);
  }
  void Write(std::uint64_t offset, const std::vector<std::uint8_t>& bytes) {
    // The cursor needs a pointer to mutable bytes, so the request works on a copy and the caller's
    // vector stays as it was.
    std::vector<std::uint8_t> copy = bytes;
    SVhdxDataCursor cursor(static_cast<std::uint32_t>(image.blockSize), offset, copy.data(),
                           static_cast<std::uint32_t>(copy.size()));
    writer->Write(cursor);
    EXPECT_EQ(cursor.remaining, 0u);
    // The model changes only after the writer returns. A write that throws leaves it at the old
    // content, which is then what a later read must give.
    std::copy(bytes.begin(), bytes.end(), model.begin() + static_cast<std::ptrdiff_t>(offset));
  }
  std::vector<std::uint8_t> Read(std::uint64_t offset, std::uint32_t size) {
    // The filler is not zero, so a range the reader forgot to fill cannot pass for a zero block.
    std::vector<std::uint8_t> bytes(size, 0xCD);
    SVhdxDataCursor cursor(static_cast<std::uint32_t>(image.blockSize), offset, bytes.data(), size);
    reader->Read(cursor);
    return bytes;
  }

  // Declared first because path is built from it in the initializer list. Members are destroyed in
  // reverse order, so the file objects also go before the directory does.
  testsupport::temp_dir_t dir;
  std::string path;
  std::vector<std::uint8_t> model;
  std::shared_ptr<base::CVhdxFilePartition> file;
  vhdx_image::opened_image_t image;
  std::shared_ptr<data::CVhdxBlockAllocator> allocator;
  std::shared_ptr<data::CBaseVhdxDataWriter> writer;
  std::shared_ptr<data::CBaseVhdxDataReader> reader;
};

TEST(VhdxBaseData, ZeroWritesTakeNoSpaceAndTheImageAgreesWithQemuImgAndPyvhdi) {
  base_image_t b(64 * kMiB, kMiB);
  const std::uint64_t startSize = b.file->GetSize();
  b.Write(3 * kMiB, std::vector<std::uint8_t>(kMiB, 0));
  // This entry object is fetched once and checked again after the next write, so it has to show
  // the current table and not a snapshot.
  auto block3 = b.image.bat->GetDataEntry(3);
  EXPECT_EQ(block3.GetState(), 2u);
  EXPECT_EQ(block3.GetOffset(), 0u);
  EXPECT_EQ(b.file->GetSize(), startSize);

  // One nonzero byte is enough to allocate the block. The new block is expected where the file
  // ended before, and the rest of it must read as zero.
  b.Write(3 * kMiB + 100, {0x5A});
  EXPECT_EQ(block3.GetState(), 6u);
  EXPECT_EQ(block3.GetOffset(), startSize);
  EXPECT_EQ(b.Read(3 * kMiB, kMiB), std::vector<std::uint8_t>(b.model.begin() + 3 * kMiB, b.model.begin() + 4 * kMiB));

  // Across blocks: the zero part of a request into a new block still takes no space.
  std::vector<std::uint8_t> mixed = pattern(3 * kMiB, 1);
  // The zeros cover 0.5 to 1.5 MiB of the request. Written at 9.5 MiB, that is 10 to 11 MiB of the
  // disk, exactly block 10, while blocks 9, 11 and 12 receive nonzero bytes.
  std::fill(mixed.begin() + static_cast<std::ptrdiff_t>(kMiB / 2), mixed.begin() + static_cast<std::ptrdiff_t>(kMiB / 2 + kMiB), 0);
  b.Write(9 * kMiB + kMiB / 2, mixed);
  EXPECT_EQ(b.image.bat->GetDataEntry(9).GetState(), 6u);
  EXPECT_EQ(b.image.bat->GetDataEntry(10).GetState(), 2u);
  EXPECT_EQ(b.image.bat->GetDataEntry(11).GetState(), 6u);
  EXPECT_EQ(b.image.bat->GetDataEntry(12).GetState(), 6u);
  // This request ends exactly at the disk's end: 63 MiB + 7 plus 1 MiB - 7 is 64 MiB.
  b.Write(63 * kMiB + 7, pattern(kMiB - 7, 2));
  // Block 10 is in state 2 from the zero write above, so this covers the change from a zero block
  // to an allocated one.
  b.Write(10 * kMiB + 4096, pattern(512, 3));
  EXPECT_EQ(b.image.bat->GetDataEntry(10).GetState(), 6u);
  // A zero chunk over data overwrites it.
  b.Write(9 * kMiB + kMiB / 2, std::vector<std::uint8_t>(1000, 0));
  EXPECT_EQ(b.Read(0, static_cast<std::uint32_t>(64 * kMiB)), b.model);
  b.file->Flush();

  // The table reached the file page by page as entries changed: a fresh open sees it.
  const auto again = vhdx_image::open_image(vhdx_image::open_file(b.path, true));
  for (std::uint64_t i = 0; i < 64; ++i) {
    EXPECT_EQ(again.bat->GetDataEntry(i).GetState(), b.image.bat->GetDataEntry(i).GetState()) << i;
    EXPECT_EQ(again.bat->GetDataEntry(i).GetOffset(), b.image.bat->GetDataEntry(i).GetOffset()) << i;
  }

  // The model is written out as a raw disk so that two independent readers can be compared with it
  // byte for byte.
  const std::string raw = b.dir / "expected.raw";
  testsupport::write_file(raw, std::string(b.model.begin(), b.model.end()));
  int status = -1;
  const std::string check = vhdx_image::tool("qemu-img check -f vhdx '" + b.path + "'", &status);
  EXPECT_EQ(status, 0) << check;
  const std::string compare =
      vhdx_image::tool("qemu-img compare -f vhdx -F raw '" + b.path + "' '" + raw + "'", &status);
  EXPECT_EQ(status, 0) << compare;
  EXPECT_THAT(compare, HasSubstr("Images are identical."));
  // The script hashes the whole media as pyvhdi reads it and the raw file, and prints whether the
  // digests match. The exit status only shows that it ran, so the printed word is checked too.
  const std::string digests = vhdx_image::tool(
      "/usr/bin/python3 -c \"import hashlib, pyvhdi; f = pyvhdi.file(); f.open('" + b.path +
          "'); print(hashlib.sha256(f.read_buffer(f.get_media_size())).hexdigest() == "
          "hashlib.sha256(open('" + raw + "', 'rb').read()).hexdigest())\"",
      &status);
  EXPECT_EQ(status, 0) << digests;
  EXPECT_EQ(digests, "True\n");
}

TEST(VhdxBaseData, ReservedAndPartiallyPresentBlocksAreRefusedWithTheCursorsText) {
  base_image_t b(8 * kMiB, kMiB);
  for (const std::uint32_t state : {4u, 5u, 7u}) {
    // The entry is set directly in the table, since the writer would not produce these states in a
    // base image.
    b.image.bat->GetDataEntry(2).Set(state, 5 * kMiB);
    const std::string read = error_of([&] { b.Read(kMiB + 4096, static_cast<std::uint32_t>(2 * kMiB)); });
    EXPECT_THAT(read, HasSubstr("Invalid payload block type. Data block: [2]. Type: [" + std::to_string(state) + "]."));
    // The error gives the cursor's position when it failed, not the original request. The read
    // starts at 1 MiB + 4096 and gets 1044480 bytes from block 1, so it stands at 2097152 with
    // 2097152 - 1044480 = 1052672 bytes left.
    EXPECT_THAT(read, HasSubstr("Failed to read data from base VHDX. Request offset: [2097152]. Data size: [1052672]."));
    const std::string write = error_of([&] { b.Write(2 * kMiB + 10, {1, 2, 3}); });
    EXPECT_THAT(write, HasSubstr("Incorrect VHDX payload block type. Data block number: [2]. Type: " +
                                 std::to_string(state) + "."));
    EXPECT_THAT(write, HasSubstr("Failed to write data into base VHDX. Request offset: [2097162]. Data size: [3]."));
  }
  // States 0 to 3 read as zero; a read of 0 bytes does nothing.
  for (const std::uint32_t state : {0u, 1u, 2u, 3u}) {
    // States 1 and 3 are given a file offset on purpose: the reader must go by the state and
    // return zeros without using the offset. The 20 bytes lie half in block 1 and half in block 2.
    b.image.bat->GetDataEntry(2).Set(state, state == 0 || state == 2 ? 0 : 5 * kMiB);
    EXPECT_EQ(b.Read(2 * kMiB - 10, 20), std::vector<std::uint8_t>(20, 0));
  }
  EXPECT_TRUE(b.Read(kMiB, 0).empty());
  EXPECT_THAT(error_of([] {
                std::uint8_t byte = 0;
                SVhdxDataCursor cursor(kMiB, 0, &byte, 1);
                // The cursor covers one byte, so moving it by two must throw instead of letting
                // the remaining count wrap.
                cursor.Advance(2);
              }),
              HasSubstr("Invalid cursor movement distance."));
}

TEST(VhdxBaseData, AsynchronousReadsTellTheCallerOnceEveryPartIsIn) {
  auto file = std::make_shared<vhdx_test::mem_file_t>();
  auto partition = std::make_shared<base::CVhdxFilePartition>(file);
  base::CMemCachedPartition formatted;
  // Blocks 0, 2 and 3 are allocated by the format and block 1 is not, so the read below has to mix
  // file data with a block that needs no file access.
  const vx_detail::CVhdxScheme scheme({1, 0, 1, 1}, kMiB, 4 * kMiB, 512, 512, vhdx_guid_t(),
                                      vx_detail::EVhdxDiskType::dynamic);
  // The formatter wants a shared pointer, but the partition lives on the stack. The empty deleter
  // keeps the pointer from freeing it.
  const auto sizes = vx_detail::FormatNewVhdx(std::shared_ptr<base::IVhdxPartition>(&formatted, [](auto*) {}), scheme);
  for (const auto& chunk : formatted.GetChunks()) file->bytes.insert(file->bytes.end(), chunk->begin(), chunk->end());
  file->bytes.resize(sizes.first, 0);
  const auto content = pattern(4 * kMiB, 9);
  // Payload starts at 4 MiB: block 0 comes first, then blocks 2 and 3 directly behind it, because
  // block 1 has no place in the file.
  file->bytes.resize(4 * kMiB);
  file->bytes.insert(file->bytes.end(), content.begin(), content.begin() + kMiB);
  file->bytes.insert(file->bytes.end(), content.begin() + 2 * kMiB, content.end());
  partition = std::make_shared<base::CVhdxFilePartition>(file);
  const auto image = vhdx_image::open_image(partition);
  data::CBaseVhdxDataReader reader(partition, image.bat);

  // Switched on only after the image is open, so the completions held back belong to the
  // asynchronous read alone.
  file->holdCompletions = true;
  std::vector<std::uint8_t> buffer(4 * kMiB - 200, 0xCD);
  auto caller = std::make_shared<vhdx_test::vhdx_parent_task_t>();
  // The request covers disk bytes 100 to 4 MiB - 100. Task and cursor must be given the same
  // start, size and buffer.
  auto task = std::make_shared<base::CVhdxDiskAsyncIoTask>(caller, 100, buffer.size(), buffer.data());
  SVhdxDataCursor cursor(kMiB, 100, buffer.data(), static_cast<std::uint32_t>(buffer.size()));
  reader.ReadAsync(cursor, task);
  // Tells the task that no further parts will be added, so it has to follow ReadAsync.
  task->OnAllPartsSubmitted();
  EXPECT_EQ(cursor.remaining, 0u);
  auto held = file->TakeHeld();
  // One file read for each allocated block. Block 1 is filled with zeros without one, and the
  // caller must hear nothing while these three are outstanding.
  EXPECT_EQ(held.size(), 3u);
  EXPECT_EQ(caller->Completed(), 0);
  for (auto& complete : held) complete();
  EXPECT_EQ(caller->Completed(), 1);
  std::vector<std::uint8_t> expected(content.begin() + 100, content.end() - 100);
  // Block 1 in buffer positions: the buffer starts at disk byte 100, so the block's bounds of 1
  // and 2 MiB each move down by 100.
  std::fill(expected.begin() + static_cast<std::ptrdiff_t>(kMiB - 100), expected.begin() + static_cast<std::ptrdiff_t>(2 * kMiB - 100), 0);
  EXPECT_EQ(buffer, expected);
}

// Runs the same request sequence against both disk types. The expected content is streamed to a
// raw file as it is produced, so the full gigabyte is not held in the test's own buffers.
TEST(VhdxBaseDataSlow, OneGiBWrittenIntoFixedAndDynamicImagesComparesEqualInQemuImg) {
  for (const auto type : {vx_detail::EVhdxDiskType::fixed, vx_detail::EVhdxDiskType::dynamic}) {
    SCOPED_TRACE(vx_detail::VhdxDiskTypeText(type));
    constexpr std::uint64_t kSize = 1024 * kMiB, kBlock = 32 * kMiB, kRequest = 6 * kMiB;
    testsupport::temp_dir_t dir;
    const std::string path = dir / "big.vhdx", raw = dir / "big.raw";
    vhdx_image::format_file(path, vx_detail::CVhdxScheme(std::vector<std::uint8_t>(kSize / kBlock, 0), kBlock, kSize,
                                                         512, 4096, vhdx_guid_t::Generate(), type));
    auto file = vhdx_image::open_file(path, false);
    auto image = vhdx_image::open_image(file);
    auto allocator = std::make_shared<data::CVhdxBlockAllocator>(file, kBlock, image.bat->GetChunkRatio(), nullptr,
                                                                 image.bat, image.allocator);
    data::CBaseVhdxDataWriter writer(file, allocator, image.bat);
    std::ofstream expected(raw, std::ios::binary);
    // 6 MiB requests straddle the 32 MiB blocks.
    for (std::uint64_t at = 0; at < kSize; at += kRequest) {
      // 1024 MiB is not a multiple of 6 MiB: 170 full requests reach 1020 MiB and the last one is
      // cut to 4 MiB.
      const std::uint64_t size = std::min(kRequest, kSize - at);
      // Every third request is zero bytes, which a dynamic image keeps without space.
      auto bytes = (at / kRequest) % 3 == 1 ? std::vector<std::uint8_t>(size, 0)
                                             : pattern(size, static_cast<std::uint32_t>(at / kRequest));
      expected.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
      SVhdxDataCursor cursor(kBlock, at, bytes.data(), static_cast<std::uint32_t>(size));
      writer.Write(cursor);
    }
    // The raw file must be closed and the image flushed before qemu-img opens them, or it could
    // compare data still sitting in buffers.
    expected.close();
    file->Flush();
    int status = -1;
    const std::string compare = vhdx_image::tool("qemu-img compare -f vhdx -F raw '" + path + "' '" + raw + "'", &status);
    EXPECT_EQ(status, 0) << compare;
    EXPECT_THAT(compare, HasSubstr("Images are identical."));
    const std::string check = vhdx_image::tool("qemu-img check -f vhdx '" + path + "'", &status);
    EXPECT_EQ(status, 0) << check;
  }
}

// --- Differencing images --------------------------------------------------

// A 16 MiB child of 1 MiB blocks and 512-byte sectors over a parent of
// 10 MiB + 1536 bytes; the model is what the child should read.
struct diff_image_t {
  static constexpr std::uint64_t kSize = 16 * kMiB;
  static constexpr std::uint32_t kSector = 512;

  diff_image_t() : parent(std::make_shared<mem_parent_t>(pattern(10 * kMiB + 3 * kSector, 77))) {
    const vx_detail::CVhdxScheme scheme(std::vector<std::uint8_t>(16, 0), kMiB, kSize, kSector, 4096, vhdx_guid_t(),
                                        vx_detail::EVhdxDiskType::dynamic);
    // The partition already exists here, as its member initializer runs before the constructor
    // body. OpenCache comes after dataPartition is set because the reader it builds keeps that
    // pointer.
    const auto sizes = vx_detail::FormatNewVhdx(memory, scheme);
    image = vhdx_image::open_image(memory, true, sizes.first);
    dataPartition = std::make_shared<counting_partition_t>(memory);
    OpenCache();
    model = parent->bytes;
    // Extends the parent's bytes with zeros up to the child's size, which is what an untouched
    // child reads above the parent's end.
    model.resize(kSize, 0);
  }
  // Builds a new bitmap cache and, with it, every object that holds one, so none keeps using the
  // old cache. The table, the allocator and the memory image stay. The old cache is not flushed
  // here; callers that need its bits kept must call FlushCache first.
  void OpenCache() {
    cache = std::make_shared<region::CVhdxSectorBitmapCache>(image.bat, memory, false);
    blockAllocator = std::make_shared<data::CVhdxBlockAllocator>(memory, kMiB, image.bat->GetChunkRatio(), parent,
                                                                 image.bat, image.allocator, cache);
    reader = std::make_shared<data::CDiffVhdxDataReader>(kMiB, kSector, dataPartition, image.bat, cache, parent);
    writer = std::make_shared<data::CDiffVhdxDataWriter>(kMiB, kSector, memory, parent, blockAllocator, image.bat,
                                                         cache);
  }
  void Write(std::uint64_t offset, const std::vector<std::uint8_t>& bytes) {
    std::vector<std::uint8_t> copy = bytes;
    SVhdxDataCursor cursor(kMiB, offset, copy.data(), static_cast<std::uint32_t>(copy.size()));
    writer->Write(cursor);
    std::copy(bytes.begin(), bytes.end(), model.begin() + static_cast<std::ptrdiff_t>(offset));
  }
  std::vector<std::uint8_t> Read(std::uint64_t offset, std::uint64_t size) {
    std::vector<std::uint8_t> bytes(size, 0xCD);
    SVhdxDataCursor cursor(kMiB, offset, bytes.data(), static_cast<std::uint32_t>(size));
    reader->Read(cursor);
    return bytes;
  }
  std::vector<std::uint8_t> Model(std::uint64_t offset, std::uint64_t size) const {
    return {model.begin() + static_cast<std::ptrdiff_t>(offset), model.begin() + static_cast<std::ptrdiff_t>(offset + size)};
  }
  // The sector bitmap bits of the sectors [first, end), as the cache holds them.
  std::string Bits(std::uint64_t first, std::uint64_t end) {
    // Sector numbers count from the start of the disk, not of the block, and the leftmost
    // character is the lowest sector.
    std::string bits;
    for (std::uint64_t s = first; s < end; ++s) bits += cache->IsSectorPresent(s) ? '1' : '0';
    return bits;
  }

  std::shared_ptr<mem_parent_t> parent;
  std::shared_ptr<base::CMemCachedPartition> memory = std::make_shared<base::CMemCachedPartition>();
  vhdx_image::opened_image_t image;
  std::shared_ptr<counting_partition_t> dataPartition;
  std::shared_ptr<region::CVhdxSectorBitmapCache> cache;
  std::shared_ptr<data::CVhdxBlockAllocator> blockAllocator;
  std::shared_ptr<data::CDiffVhdxDataReader> reader;
  std::shared_ptr<data::CDiffVhdxDataWriter> writer;
  std::vector<std::uint8_t> model;
};

TEST(VhdxDiffData, NotPresentBlocksComeFromTheParentAndZeroAboveItsSize) {
  diff_image_t d;
  // Block 10 holds the parent's end: 1536 bytes of it, then zero.
  EXPECT_EQ(d.Read(9 * kMiB + 5, 2 * kMiB), d.Model(9 * kMiB + 5, 2 * kMiB));
  EXPECT_EQ(d.parent->reads, (std::vector<std::pair<std::uint64_t, std::uint32_t>>{
                                 {9 * kMiB + 5, kMiB - 5}, {10 * kMiB, 1536}}));
  d.parent->reads.clear();
  EXPECT_EQ(d.Read(12 * kMiB, kMiB), std::vector<std::uint8_t>(kMiB, 0));
  EXPECT_TRUE(d.parent->reads.empty());
  // The parent has nonzero bytes at 4 MiB, so zeros here prove that these states hide the parent
  // instead of falling through to it as state 0 does.
  for (const std::uint32_t state : {1u, 2u, 3u}) {
    d.image.bat->GetDataEntry(4).Set(state, 0);
    EXPECT_EQ(d.Read(4 * kMiB, 4096), std::vector<std::uint8_t>(4096, 0));
  }
  // State 7 is missing from this list because a differencing image may have partially present
  // blocks, which the base reader refuses.
  for (const std::uint32_t state : {4u, 5u}) {
    d.image.bat->GetDataEntry(4).Set(state, 0);
    const std::string error = error_of([&] { d.Read(4 * kMiB, 4096); });
    EXPECT_THAT(error, HasSubstr("Invalid payload block type. Data block: [4]. Type: [" + std::to_string(state) + "]."));
    EXPECT_THAT(error, HasSubstr("Failed to read data from difference VHDX. Request offset: [4194304]. Data size: [4096]."));
  }
}

TEST(VhdxDiffData, APartiallyPresentBlockIsReadInRunsOfEqualSectors) {
  diff_image_t d;
  // Block 2 partially present at 20 MiB with its own bytes; its chunk's bitmap at 21 MiB.
  const auto own = pattern(kMiB, 5);
  d.memory->Write(20 * kMiB, own.data(), kMiB);
  d.image.bat->GetBitmapEntry(0).Set(6, 21 * kMiB);
  d.image.bat->GetDataEntry(2).Set(7, 20 * kMiB);
  // Sectors 0-1 present, 2 absent, 3-5 present, then absent (bits of block 2 start at sector 4096).
  const std::uint8_t bits = 0x3B;
  // A 1 MiB block has 2048 sectors, so block 2 begins at sector 4096, byte 512 of the bitmap. Bits
  // count from the lowest: 0x3B is 00111011, which sets 0, 1, 3, 4 and 5.
  d.memory->Write(21 * kMiB + 4096 / 8, &bits, 1);
  // The bitmap was written straight to memory, behind the cache, so a new cache is needed to be
  // sure of reading it.
  d.OpenCache();
  std::copy(own.begin(), own.begin() + 1024, d.model.begin() + 2 * kMiB);
  std::copy(own.begin() + 1536, own.begin() + 3072, d.model.begin() + 2 * kMiB + 1536);
  d.dataPartition->reads.clear();

  // Starting 100 bytes into the block, the runs are 924 own bytes up to 1024, 512 from the parent,
  // 1536 own bytes up to 3072 and 5220 from the parent, 8192 together. Neighbouring sectors with
  // equal bits share one read.
  EXPECT_EQ(d.Read(2 * kMiB + 100, 8192), d.Model(2 * kMiB + 100, 8192));
  EXPECT_EQ(d.dataPartition->reads, (std::vector<std::pair<std::uint64_t, std::uint32_t>>{
                                        {20 * kMiB + 100, 924}, {20 * kMiB + 1536, 1536}}));
  EXPECT_EQ(d.parent->reads, (std::vector<std::pair<std::uint64_t, std::uint32_t>>{
                                 {2 * kMiB + 1024, 512}, {2 * kMiB + 3072, 8192 + 100 - 3072}}));
}

TEST(VhdxDiffData, WritesMarkExactlyTheirSectorsOrMakeTheBlockWholePastTheParent) {
  diff_image_t d;
  d.Write(3 * kMiB + 8192, pattern(4096, 11));
  EXPECT_EQ(d.image.bat->GetDataEntry(3).GetState(), 7u);
  EXPECT_EQ(d.image.bat->GetBitmapEntry(0).GetState(), 6u);
  const std::uint64_t first = 3 * kMiB / 512;
  // The 4096 bytes at 8192 are sectors 16 to 23. The window starts two sectors earlier and ends
  // two later, so a bit set too many on either side would show.
  EXPECT_EQ(d.Bits(first + 14, first + 26), "001111111100");
  EXPECT_EQ(d.Read(3 * kMiB, kMiB), d.Model(3 * kMiB, kMiB));

  // Block 10 holds the parent's end: the write makes it fully present with the parent's bytes below its size.
  d.Write(10 * kMiB + 4096, pattern(1024, 12));
  EXPECT_EQ(d.image.bat->GetDataEntry(10).GetState(), 6u);
  EXPECT_EQ(d.Read(10 * kMiB, kMiB), d.Model(10 * kMiB, kMiB));
  // Block 13 lies wholly above the parent, so nothing needs to come from below and the block
  // becomes fully present as well.
  d.Write(13 * kMiB + 512, pattern(512, 13));
  EXPECT_EQ(d.image.bat->GetDataEntry(13).GetState(), 6u);
  EXPECT_EQ(d.Read(0, diff_image_t::kSize), d.model);
}

TEST(VhdxDiffData, UnalignedWritesGoThroughASectorBuffer) {
  diff_image_t d;
  // An aligned write first makes block 5 partially present, so that the next write takes the path
  // for such blocks.
  d.Write(5 * kMiB, pattern(512, 20));
  ASSERT_EQ(d.image.bat->GetDataEntry(5).GetState(), 7u);
  log_capture_t log;
  // These 100 bytes start and end inside one sector. Such a write is expected to fail, and the
  // message carries the reason from each level.
  const std::string error = error_of([&] { d.Write(5 * kMiB + 4096 + 10, pattern(100, 21)); });
  EXPECT_THAT(error, HasSubstr("Failed to write first sector of unaligned buffer."));
  EXPECT_THAT(error, HasSubstr("Failed to write partially present block."));
  EXPECT_THAT(error, HasSubstr("Failed to write data into difference VHDX. Request offset: [5246986]. Data size: [100]."));
  EXPECT_THAT(log.text(), HasSubstr("Failed to write partially present block."));
  // The refused write marked nothing: the sector still reads from the parent.
  EXPECT_EQ(d.Read(5 * kMiB + 4096, 512), d.Model(5 * kMiB + 4096, 512));

  // The request runs from byte 10 of sector 16 through sector 17 to byte 998 of the following
  // pair: 502 + 512 + 486 = 1500 bytes. All three sectors get marked, so the untouched ends of the
  // first and last must be filled with the parent's bytes.
  d.Write(5 * kMiB + 8192 + 10, pattern(1500, 22));
  const std::uint64_t first = 5 * kMiB / 512;
  EXPECT_EQ(d.Bits(first + 15, first + 20), "01110");
  EXPECT_EQ(d.Read(5 * kMiB, kMiB), d.Model(5 * kMiB, kMiB));
}

TEST(VhdxDiffData, ABlockAllocatedWhileItsBitmapIsCachedReadsConsistently) {
  diff_image_t d;
  // Gives the chunk a bitmap block, whose file offset is needed below.
  d.Write(kMiB, pattern(512, 30));
  // Stale bits of block 6 in the bitmap block the cache holds, as a block
  // dropped earlier would leave them.
  std::vector<std::uint8_t> stale(kMiB / 4096, 0xFF);
  const std::uint64_t bitmapAt = d.image.bat->GetBitmapEntry(0).GetOffset();
  d.memory->Write(bitmapAt + 6 * stale.size(), stale.data(), static_cast<std::uint32_t>(stale.size()));
  d.cache->FlushCache();
  d.OpenCache();
  // Reads a partially present block through the new cache before its entry is changed; at(0) would
  // throw if no bitmap block were cached.
  EXPECT_EQ(d.Read(kMiB, 512), d.Model(kMiB, 512));
  // Each block owns 256 bitmap bytes, so this byte marks sectors 800 to 807 of block 6 as present
  // in the cached copy.
  d.cache->GetEntries().at(0)->bitmap[6 * stale.size() + 100] = 0xFF;

  // Allocating block 6 must clear its old bits before marking sector 3. Otherwise sectors 800 to
  // 807 would be read from the new block and not from the parent.
  d.Write(6 * kMiB + 512 * 3, pattern(512, 31));
  EXPECT_EQ(d.Read(6 * kMiB, kMiB), d.Model(6 * kMiB, kMiB));
  // The same content is checked again with the bits taken from the image after a flush, not from
  // the cache that made the change.
  d.cache->FlushCache();
  d.OpenCache();
  EXPECT_EQ(d.Read(0, diff_image_t::kSize), d.model);
}

TEST(VhdxDiffData, RandomWritesAndReadsFollowTheModelAcrossCacheReopens) {
  for (const std::uint32_t seed : {1u, 2u, 3u}) {
    diff_image_t d;
    std::mt19937 random(seed);
    for (int step = 0; step < 60; ++step) {
      const std::uint64_t sector = random() % (diff_image_t::kSize / 512 - 8);
      // At most 4096 sectors, or 2 MiB, so one request can touch up to three blocks.
      const std::uint64_t count = 1 + random() % std::min<std::uint64_t>(4096, diff_image_t::kSize / 512 - sector);
      if (random() % 3 == 0) {
        EXPECT_EQ(d.Read(sector * 512, count * 512), d.Model(sector * 512, count * 512)) << seed << " " << step;
      } else {
        // Whole sectors, or a run that starts inside one and ends past it.
        const std::uint64_t skew = random() % 2 == 0 ? 0 : 1 + random() % 511;
        // Seed and step together give each write its own pattern, so data left over from an
        // earlier write is noticed.
        d.Write(sector * 512 + skew, pattern(count * 512, seed * 100 + step));
      }
      // Happens after steps 19, 39 and 59. The last one follows the final step, so the closing
      // comparison reads through a fresh cache.
      if (step % 20 == 19) {
        d.cache->FlushCache();
        d.OpenCache();
      }
    }
    EXPECT_EQ(d.Read(0, diff_image_t::kSize), d.model) << seed;
  }
}

}  // namespace vhdx_data_test
