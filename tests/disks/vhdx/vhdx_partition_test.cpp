// SPDX-License-Identifier: GPL-3.0-or-later
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <numeric>

#include "disks/vhdx/vhdx_async_task.h"
#include "disks/vhdx/vhdx_buffer_partition.h"
#include "disks/vhdx/vhdx_file_partition.h"
#include "tests/disks/vhdx/vhdx_test_support.h"

namespace vhdx_partition_test {

using namespace disklib::vhdx::base;
using testing::ElementsAre;
using testing::HasSubstr;
using vhdx_test::make_file;
using vhdx_test::mem_file_t;
using vhdx_test::vhdx_parent_task_t;

// Tests the layers through which VHDX data reaches a file: the file partition with its real and
// logical size, the memory-backed partition, the window, the ring and the helper that writes
// zeroes. Most tests put a partition over mem_file_t, issue requests and compare the file's bytes
// and its log of write sizes with the expected ones. Windows and rings sit on a file partition and
// translate their own offsets into file offsets. The memory file can also shorten reads, fail
// writes or hold back completions, which must be switched on before the request in question.
constexpr std::uint64_t kMiB = 1048576;

// Gives test bytes that reveal a shifted copy. The step of 13 alone would repeat every 256 bytes;
// adding i / 251 breaks that, so with the default start byte 0 is 1, byte 256 is 2 and byte 4096
// is 17. Data read from a neighbouring block therefore does not pass as the right data.
std::vector<std::uint8_t> counting(std::size_t size, std::uint8_t start = 1) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(start + i * 13 + i / 251);
  return bytes;
}

std::string error_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no failure";
}

TEST(VhdxFilePartition, ReadsAreBoundedByTheLogicalSizeAndZeroFilledPastTheRealSize) {
  auto file = std::make_shared<mem_file_t>(counting(8192));
  auto partition = std::make_shared<CVhdxFilePartition>(file);
  // Only the logical size is raised; the file keeps its 8192 bytes. Reads are allowed up to 16384,
  // and what lies above 8192 has to come back as zeroes.
  partition->SetLogicalSize(16384);
  struct row_t {
    std::uint64_t offset;
    std::uint32_t size;
    bool fails;
    int fileReads;
  };
  // In the second row 4096 bytes come from the file and 4096 are filled in, still with one file
  // read. In the last row offset + size wraps round to 2, which would look valid if the sum were
  // compared without an overflow check.
  const row_t rows[] = {
      {0, 8192, false, 1},       // wholly in the file
      {4096, 8192, false, 1},    // lower part from the file, the rest zeroes
      {8192, 8192, false, 0},    // between real and logical size: no file I/O
      {16383, 1, false, 0},      // ends exactly at the logical size
      {16383, 2, true, 0},       // one byte past it
      {~0ull - 1, 4, true, 0},   // offset + size wraps
  };
  for (const auto& row : rows) {
    file->reads = 0;
    // Prefilled with a nonzero byte, so zeroes in the result must have been written by Read and
    // were not there before.
    std::vector<std::uint8_t> buffer(row.size, 0xEE);
    const std::string error = error_of([&] { partition->Read(row.offset, buffer.data(), row.size); });
    EXPECT_EQ(file->reads, row.fileReads) << row.offset;
    if (row.fails) {
      EXPECT_THAT(error, HasSubstr("Attempted to read beyond logical VHDX file boundary. Logical file size: [16384]."));
      continue;
    }
    EXPECT_EQ(error, "no failure");
    for (std::uint32_t i = 0; i < row.size; ++i) {
      const std::uint64_t at = row.offset + i;
      ASSERT_EQ(buffer[i], at < 8192 ? file->bytes[at] : 0) << row.offset << " + " << i;
    }
  }
}

TEST(VhdxFilePartition, WritePastTheRealSizeFillsTheGapWithZeroesAndRaisesBothSizes) {
  auto file = std::make_shared<mem_file_t>(counting(4096));
  auto partition = std::make_shared<CVhdxFilePartition>(file);
  // A file that grew behind the partition's back: its stale tail must not show.
  file->bytes.resize(3 * kMiB, 0xAB);
  const std::vector<std::uint8_t> data(100, 0x5A);
  EXPECT_EQ(partition->Write(2 * kMiB + 10, data.data(), 100), 100u);
  // Both sizes end where the write ends, 2 MiB + 110, and not at the file's current 3 MiB.
  EXPECT_EQ(partition->GetSize(), 2 * kMiB + 110);
  EXPECT_EQ(partition->GetRealSize(), 2 * kMiB + 110);
  for (std::uint64_t at = 4096; at < 2 * kMiB + 10; ++at) ASSERT_EQ(file->bytes[at], 0) << at;
  // The gap goes in pieces of at most 1 MiB.
  EXPECT_THAT(file->writeSizes, ElementsAre(1048576, 1048576 - 4096 + 10, 100));
}

TEST(VhdxFilePartition, FlushWritesZeroesUpToARaisedLogicalSize) {
  auto file = std::make_shared<mem_file_t>(counting(4096));
  auto partition = std::make_shared<CVhdxFilePartition>(file);
  // Raising the logical size writes nothing; the real size stays at 4096 until Flush.
  partition->SetLogicalSize(3 * kMiB);
  partition->SetLogicalSize(kMiB);  // never lowered
  EXPECT_EQ(partition->GetSize(), 3 * kMiB);
  EXPECT_EQ(partition->GetRealSize(), 4096u);
  // Fills the range from the real size to the logical size with zeroes and flushes the file once,
  // after which both sizes agree.
  partition->Flush();
  EXPECT_EQ(file->bytes.size(), 3 * kMiB);
  EXPECT_EQ(partition->GetRealSize(), 3 * kMiB);
  EXPECT_EQ(file->flushes, 1);
  // The bytes are unsigned, so a sum of 0 means that every one of them is zero. The other tests
  // rely on the same check.
  EXPECT_EQ(std::accumulate(file->bytes.begin() + 4096, file->bytes.end(), 0), 0);
}

TEST(VhdxFilePartition, FailuresNameTheRequest) {
  EXPECT_EQ(error_of([] { CVhdxFilePartition partition(nullptr); }), "Stream object is null.");
  auto file = std::make_shared<mem_file_t>(counting(8192));
  auto partition = std::make_shared<CVhdxFilePartition>(file);
  file->shortReads = true;
  std::vector<std::uint8_t> buffer(4096);
  // The memory file returns one byte less than asked. The text holds both the cause and the outer
  // message with offset and buffer size, so a rethrow has to keep the inner text.
  const std::string shortRead = error_of([&] { partition->Read(100, buffer.data(), 4096); });
  EXPECT_THAT(shortRead, HasSubstr("Failed to read data from VHDX file. Requested data size: [4096]. Read data size: [4095]."));
  EXPECT_THAT(shortRead, HasSubstr("Failed to read data from VHDX file. Read offset: [100]. Buffer size: [4096]."));
  file->failWrites = true;
  const std::string failedWrite = error_of([&] { partition->Write(0, buffer.data(), 10); });
  EXPECT_THAT(failedWrite, HasSubstr("injected write failure"));
  EXPECT_THAT(failedWrite, HasSubstr("Failed to write data into VHDX file. Write offset: [0]. Data size: [10]."));
}

TEST(VhdxFilePartition, AsyncReadRegistersOnlyTheFilePartAndZeroFillsTheRest) {
  auto file = std::make_shared<mem_file_t>(counting(8192));
  auto partition = std::make_shared<CVhdxFilePartition>(file);
  partition->SetLogicalSize(16384);
  // Completions are kept in the file until the test runs them, which makes the state between
  // submission and completion observable.
  file->holdCompletions = true;
  auto parent = std::make_shared<vhdx_parent_task_t>();
  std::vector<std::uint8_t> buffer(8192, 0xEE);
  auto task = std::make_shared<CVhdxDiskAsyncIoTask>(parent, 4096, 8192, buffer.data());
  // Covers 4096 to 12288. Only the first half lies below the real size of 8192, so a single file
  // read is registered and the rest is zeroed directly.
  partition->ReadAsync(4096, buffer.data(), 8192, task);
  // Between real and logical size: no part.
  std::vector<std::uint8_t> tail(4096, 0xEE);
  partition->ReadAsync(12288, tail.data(), 4096, task);
  EXPECT_EQ(std::accumulate(tail.begin(), tail.end(), 0), 0);
  // Tells the task that no more parts will come. The parent must not be notified yet, because the
  // file part is still outstanding.
  task->OnAllPartsSubmitted();
  EXPECT_EQ(parent->Completed(), 0);
  auto held = file->TakeHeld();
  // One held completion for two requests: the second added no part to the task. The ASSERT guards
  // the index access that follows.
  ASSERT_EQ(held.size(), 1u);
  held[0]();
  held.clear();
  EXPECT_EQ(parent->Completed(), 1);
  EXPECT_EQ(parent->Failed(), 0);
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 4096, file->bytes.begin() + 4096));
  EXPECT_EQ(std::accumulate(buffer.begin() + 4096, buffer.end(), 0), 0);
}

TEST(VhdxMemCachedPartition, GrowsInZeroFilledMegabyteChunks) {
  auto partition = std::make_shared<CMemCachedPartition>();
  EXPECT_EQ(partition->GetSize(), 0u);
  const std::uint8_t one = 0x77;
  // Byte 5 MiB + 1 lies in the sixth chunk, so chunks 0 to 5 come into being. The size counts
  // whole chunks and becomes 6 MiB, not 5 MiB + 2.
  partition->Write(5 * kMiB + 1, &one, 1);
  EXPECT_EQ(partition->GetChunks().size(), 6u);
  EXPECT_EQ(partition->GetSize(), 6 * kMiB);
  // A write across a chunk boundary and a read past the last chunk.
  const auto data = counting(8192);
  // Starts 4096 bytes before the first chunk boundary, so half of the data goes into chunk 0 and
  // half into chunk 1.
  partition->Write(kMiB - 4096, data.data(), 8192);
  std::vector<std::uint8_t> back(8192);
  partition->Read(kMiB - 4096, back.data(), 8192);
  EXPECT_EQ(back, data);
  std::vector<std::uint8_t> beyond(4096, 0xEE);
  // A read past the last chunk gives zeroes and adds no chunk, as the unchanged count below shows;
  // only writes make the partition grow.
  partition->Read(6 * kMiB + 100, beyond.data(), 4096);
  EXPECT_EQ(std::accumulate(beyond.begin(), beyond.end(), 0), 0);
  EXPECT_EQ(partition->GetChunks().size(), 6u);
  std::uint8_t b = 0;
  partition->Read(5 * kMiB + 1, &b, 1);
  EXPECT_EQ(b, one);
  // Served at once: the task completes with no part at OnAllPartsSubmitted.
  auto parent = std::make_shared<vhdx_parent_task_t>();
  auto task = std::make_shared<CVhdxDiskAsyncIoTask>(parent, 0, 8192, back.data());
  partition->ReadAsync(kMiB - 4096, back.data(), 8192, task);
  EXPECT_EQ(back, data);
  task->OnAllPartsSubmitted();
  EXPECT_EQ(parent->Completed(), 1);
}

TEST(VhdxBufferPartition, RequestsMustStartInsideTheWindowAndEndWithinIt) {
  auto file = std::make_shared<CVhdxFilePartition>(std::make_shared<mem_file_t>(counting(65536)));
  CVhdxBufferPartition window(file, 4096, 8192);
  struct row_t {
    std::uint64_t offset;
    std::uint32_t size;
    bool valid;
  };
  // The window covers file bytes 4096 to 12288. A start at 8192 is refused even for size 0, while
  // 8191 with size 0 is accepted. For the last row the sum wraps to 1, so the start must be
  // checked on its own.
  const row_t rows[] = {{0, 8192, true}, {1, 8192, false}, {8192, 0, false}, {8191, 0, true},
                        {8191, 1, true}, {~0ull, 2, false}};
  for (const auto& row : rows) {
    // One byte larger than the request, so that data() points at real storage even when the size
    // is 0.
    std::vector<std::uint8_t> buffer(row.size + 1);
    const std::string error = error_of([&] { window.Read(row.offset, buffer.data(), row.size); });
    if (row.valid) {
      EXPECT_EQ(error, "no failure") << row.offset;
    } else {
      EXPECT_THAT(error, HasSubstr("Invalid read request.")) << row.offset;
      EXPECT_THAT(error, HasSubstr("Failed to read data from region [4096, 12288). In-region offset: [" +
                                   std::to_string(row.offset) + "], buffer size: [" + std::to_string(row.size) + "]."));
    }
    // Writes follow the same range rule. For valid rows this puts back the bytes that were just
    // read.
    const std::string writeError = error_of([&] { window.Write(row.offset, buffer.data(), row.size); });
    EXPECT_EQ(writeError.find("Invalid write request.") != std::string::npos, !row.valid) << row.offset;
  }
}

TEST(VhdxBufferPartition, OverlapAndRelocation) {
  auto mem = std::make_shared<mem_file_t>(counting(6 * kMiB));
  auto file = std::make_shared<CVhdxFilePartition>(mem);
  const std::vector<std::uint8_t> original = mem->bytes;
  CVhdxBufferPartition window(file, kMiB, 2 * kMiB);
  // The window is the half-open range from 1 MiB to 3 MiB. One shared byte counts as overlap;
  // merely touching at either end does not, nor does an empty range inside it.
  EXPECT_TRUE(window.IsOverlapped(0, kMiB + 1));
  EXPECT_FALSE(window.IsOverlapped(0, kMiB));
  EXPECT_FALSE(window.IsOverlapped(3 * kMiB, 10));
  EXPECT_FALSE(window.IsOverlapped(2 * kMiB, 0));
  // The target, 2 MiB to 4 MiB, would share 1 MiB with the present place. The move is refused and
  // the base stays as it was.
  EXPECT_THAT(error_of([&] { window.Relocate(2 * kMiB); }),
              HasSubstr("Failed to relocate VHDX region. New region offset: [2097152]."));
  EXPECT_THAT(error_of([&] { window.Relocate(2 * kMiB); }), HasSubstr("Unable to relocate region."));
  EXPECT_EQ(window.GetBase(), kMiB);
  mem->writeSizes.clear();
  // The new place starts exactly where the old one ends, which is allowed. The 2 MiB are copied in
  // pieces of 1 MiB.
  window.Relocate(3 * kMiB);
  EXPECT_EQ(window.GetBase(), 3 * kMiB);
  EXPECT_THAT(mem->writeSizes, ElementsAre(1048576, 1048576));
  EXPECT_TRUE(std::equal(original.begin() + kMiB, original.begin() + 3 * kMiB, mem->bytes.begin() + 3 * kMiB));
  // The old bytes stay where they were.
  EXPECT_TRUE(std::equal(original.begin() + kMiB, original.begin() + 3 * kMiB, mem->bytes.begin() + kMiB));
  // A window of size 0 overlaps nothing and moves anywhere, copying nothing.
  CVhdxBufferPartition empty(file, kMiB, 0);
  EXPECT_FALSE(empty.IsOverlapped(0, 6 * kMiB));
  mem->writeSizes.clear();
  empty.Relocate(kMiB + 1);
  EXPECT_TRUE(mem->writeSizes.empty());
}

TEST(VhdxBufferPartition, ResizeZeroesWhatTheWindowLosesOrGains) {
  auto mem = std::make_shared<mem_file_t>(counting(5 * kMiB));
  auto file = std::make_shared<CVhdxFilePartition>(mem);
  CVhdxBufferPartition window(file, kMiB, 3 * kMiB);
  mem->writeSizes.clear();
  // Shrinking from 3 MiB to 1 MiB zeroes the 2 MiB given up, file bytes 2 MiB to 4 MiB, in 2 MiB /
  // 64 KiB = 32 writes. The last byte still inside the window must survive.
  window.Resize(kMiB);
  EXPECT_EQ(window.GetSize(), kMiB);
  EXPECT_EQ(mem->writeSizes, std::vector<std::int32_t>(32, 65536));
  EXPECT_EQ(std::accumulate(mem->bytes.begin() + 2 * kMiB, mem->bytes.begin() + 4 * kMiB, 0), 0);
  EXPECT_NE(mem->bytes[2 * kMiB - 1], 0);
  mem->writeSizes.clear();
  window.Resize(kMiB + 100);
  EXPECT_THAT(mem->writeSizes, ElementsAre(100));
  mem->failWrites = true;
  EXPECT_THAT(error_of([&] { window.Resize(4 * kMiB); }),
              HasSubstr("Failed to resize VHDX region. New region size: [4194304]."));
  // The size changes only once the zeroes are written, so a failed resize leaves the old window
  // usable.
  EXPECT_EQ(window.GetSize(), kMiB + 100);
}

TEST(VhdxRingBufferPartition, RequestsWrapAtTheRingsEnd) {
  auto mem = std::make_shared<mem_file_t>(counting(3 * kMiB));
  auto file = std::make_shared<CVhdxFilePartition>(mem);
  CRingBufferPartition ring(file, kMiB, kMiB);
  std::vector<std::uint8_t> buffer(4096);
  // The ring is file bytes 1 MiB to 2 MiB. The first 2048 bytes come from its end and the other
  // 2048 from its start, which is file offset 1 MiB and not 0.
  ring.Read(kMiB - 2048, buffer.data(), 4096);
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 2048, mem->bytes.begin() + 2 * kMiB - 2048));
  EXPECT_TRUE(std::equal(buffer.begin() + 2048, buffer.end(), mem->bytes.begin() + kMiB));
  std::vector<std::uint8_t> same(4096);
  std::vector<std::uint8_t> direct(4096);
  // Offsets are taken modulo the ring's size: 3 MiB + 4096 in a ring of 1 MiB is 4096.
  ring.Read(3 * kMiB + 4096, same.data(), 4096);
  ring.Read(4096, direct.data(), 4096);
  EXPECT_EQ(same, direct);
  // A write that runs past the end goes on at the start; nothing outside the ring changes.
  const std::vector<std::uint8_t> data(8192, 0x3C);
  const auto before = mem->bytes;
  ring.Write(kMiB - 4096, data.data(), 8192);
  for (std::uint64_t at = 0; at < 3 * kMiB; ++at) {
    const bool inWrite = (at >= 2 * kMiB - 4096 && at < 2 * kMiB) || (at >= kMiB && at < kMiB + 4096);
    ASSERT_EQ(mem->bytes[at], inWrite ? 0x3C : before[at]) << at;
  }
  // A request longer than the ring wraps more than once.
  CRingBufferPartition small(file, 0, 4096);
  std::vector<std::uint8_t> twice(10000);
  // From 4000 the read takes 96 bytes up to the end, then two full rounds of 4096 and finally
  // 1712, which makes 10000.
  small.Read(4000, twice.data(), 10000);
  for (std::size_t i = 0; i < twice.size(); ++i) ASSERT_EQ(twice[i], mem->bytes[(4000 + i) % 4096]) << i;
  // CheckRange does not wrap, unlike Read and Write: 4095 + 2 goes past 4096 and throws.
  EXPECT_THAT(error_of([&] { small.CheckRange(4095, 2); }), HasSubstr("Attempted to access data beyond ring buffer region."));
  EXPECT_THAT(error_of([&] { CRingBufferPartition zero(file, kMiB, 0); }), HasSubstr("must not be zero"));
}

TEST(VhdxWritePartitionZeroes, WritesInPiecesOf64KiB) {
  auto mem = std::make_shared<mem_file_t>(counting(300000));
  auto file = std::make_shared<CVhdxFilePartition>(mem);
  WritePartitionZeroes(file, 1000, 200000);
  // 200000 is three pieces of 65536 and a rest of 3392. The start at 1000 is not rounded to a
  // block, and the bytes on either side of the range stay as they were.
  EXPECT_THAT(mem->writeSizes, ElementsAre(65536, 65536, 65536, 3392));
  EXPECT_EQ(std::accumulate(mem->bytes.begin() + 1000, mem->bytes.begin() + 201000, 0), 0);
  EXPECT_NE(mem->bytes[999], 0);
  EXPECT_NE(mem->bytes[201000], 0);
  mem->writeSizes.clear();
  WritePartitionZeroes(file, 0, 0);
  EXPECT_TRUE(mem->writeSizes.empty());
}

}  // namespace vhdx_partition_test
