// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/disk_blocks_writer.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/crypto/keyset_id.h"
#include "core/synch/completion_port.h"
#include "disks/device_adapters.h"
#include "io/area/area_read_dev.h"
#include "io/area/data_area.h"
#include "io/area/filler_area.h"
#include "io/block/content_buf.h"
#include "io/block/data_block.h"
#include "io/block/fib_block.h"
#include "tests/disks/disk_fakes.h"
#include "tests/support/area_pipeline.h"
#include "tests/support/exception_text.h"

namespace {

using disklib::disk_blocks_writer_t;
using disks_test::mem_disk_t;
using io::area::area_ptr_t;
using testing::ElementsAre;
using testing::HasSubstr;
using testsupport::what_of;

using bytes_t = std::vector<std::uint8_t>;

// Drives disk_blocks_writer_t over an in-memory disk that records its calls, so a test can tell
// what was written, in which order, and that a refused area wrote nothing. Small builders make
// single areas, and a picture string stands for a whole restore sent through the pipeline. Two
// optional settings guard against an incomplete restore: a check asked about unchanged runs as
// they are processed, and an expected end compared in Finalize. The tests set both before the
// first area goes in.
constexpr std::uint64_t kBlock = 4096;
// What a fresh image holds before the restore, so that untouched bytes show.
constexpr std::uint8_t kFresh = 0xEE;

// A data area of one block whose place is `length` bytes and whose content is `bytes`.
area_ptr_t data_area(std::uint64_t offset, const bytes_t& bytes, std::uint64_t length, std::uint8_t compression = 0xFF,
                     const io::block::keyset_id_ptr_t& keySetId = {}) {
  io::block::content_ref_t content = io::block::AllocContentBuf(bytes.size());
  // An empty vector may return a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!bytes.empty()) std::memcpy(content->GetData(), bytes.data(), bytes.size());
  // The length is passed separately from the content, so a test can declare a place that the
  // content does not fit. The default compression 0xFF is the value the writer takes as
  // uncompressed.
  auto dataBlock = io::block::CDataBlock::Create(length, compression, content, {}, keySetId);
  // Integer division gives both the area id and the block number, so an offset of 3 * 4096 + 1
  // still belongs to block 3.
  return io::area::CDataArea::CreateShared(offset / kBlock,
                                           io::block::CreateFibBlock(offset, offset / kBlock, dataBlock));
}

area_ptr_t data_area(std::uint64_t offset, const bytes_t& bytes) { return data_area(offset, bytes, bytes.size()); }

// A data area whose block carries no data: zeros of its length.
// Area ids count the areas of a stream (the sequensor passes them on in that order); a lone area
// takes its first block's number.
area_ptr_t zero_area(std::uint64_t offset, std::uint64_t length, std::uint64_t id) {
  return io::area::CDataArea::CreateShared(id, io::block::CreateSparseFibBlock(offset, offset / kBlock, length));
}
area_ptr_t zero_area(std::uint64_t offset, std::uint64_t length) { return zero_area(offset, length, offset / kBlock); }

area_ptr_t sparse_area(std::uint64_t offset, std::uint64_t length, std::uint64_t id) {
  return io::area::CFillerArea::CreateSparseShared(id, offset, length, kBlock, {});
}
area_ptr_t sparse_area(std::uint64_t offset, std::uint64_t length) {
  return sparse_area(offset, length, offset / kBlock);
}

// Like a sparse run, this writes nothing, but the writer treats it differently: it asks the
// held-run check about it, and without a check the run does not count towards the restored end.
area_ptr_t unchanged_area(std::uint64_t offset, std::uint64_t length, std::uint64_t id) {
  return io::area::CFillerArea::CreateShared(id, offset, length, kBlock, {});
}
area_ptr_t unchanged_area(std::uint64_t offset, std::uint64_t length) {
  return unchanged_area(offset, length, offset / kBlock);
}

std::shared_ptr<mem_disk_t> fresh_disk(std::uint64_t size) { return std::make_shared<mem_disk_t>(size, kFresh); }

// The areas of a restore as the pipeline makes them: data areas with pooled blocks from the
// reader over the source, replaced where the picture says so: one letter a block, D data,
// S sparse, U unchanged (each run of equal letters one filler area), Z a block without data.
class picture_reader_t : public io::area::area_read_dev_t {
 public:
  picture_reader_t(std::string picture, const bytes_t& source)
      : m_picture(std::move(picture)),
        m_blocks(io::area::baseimpl::CreateBasicAreaReaderFromMemory(kBlock, source.data(), source.size())) {}

  // Gives one area a call and null at the end of the picture. "DDSSZUUD" comes out as D, D, SS, Z,
  // UU, D with ids 0 to 5. Equal D or Z letters stay separate areas; S and U runs are merged.
  area_ptr_t ReadArea() override {
    while (m_index < m_picture.size()) {
      const char letter = m_picture[m_index];
      std::size_t end = m_index + 1;
      if (letter == 'S' || letter == 'U') {
        while (end < m_picture.size() && m_picture[end] == letter) ++end;
      }
      // The reader cuts every block, whatever becomes of it.
      area_ptr_t block;
      // Keeps m_blocks in step with m_index by reading and dropping the blocks under a run.
      // Without it the last D of "DDSSZUUD" would carry the content of an earlier block. For D and
      // Z the loop runs once.
      for (std::size_t i = m_index; i < end; ++i) block = m_blocks->ReadArea();
      const std::uint64_t offset = m_index * kBlock;
      const std::uint64_t length = (end - m_index) * kBlock;
      const std::uint64_t id = m_nextId++;
      m_index = end;
      switch (letter) {
        case 'D':
          // The basic reader gave the block an id of its own. Shifting by the difference makes it
          // the next id of this stream, so the ids have no gaps after a run that swallowed several
          // blocks.
          block->ShiftId(id - block->GetId());
          return block;
        case 'Z':
          return zero_area(offset, length, id);
        case 'S':
          return sparse_area(offset, length, id);
        // Takes U, and any other letter too, as unchanged.
        default:
          return unchanged_area(offset, length, id);
      }
    }
    return nullptr;
  }
  std::string GetName() override { return "picture"; }
  // The picture alone decides how long the areas are, so a requested maximum has no effect.
  void SetMaxAreaBlocks(std::uint64_t) override {}

 private:
  std::string m_picture;
  std::shared_ptr<io::area::baseimpl::basic_area_read_dev_t> m_blocks;
  std::size_t m_index = 0;
  std::uint64_t m_nextId = 0;
};

// What the disk holds after the picture was restored over a fresh disk.
bytes_t expected_disk(const std::string& picture, const bytes_t& source) {
  // Starting from the fresh fill leaves S and U without a branch below: the writer touches
  // neither.
  bytes_t disk(picture.size() * kBlock, kFresh);
  for (std::size_t i = 0; i < picture.size(); ++i) {
    const auto at = disk.begin() + static_cast<std::ptrdiff_t>(i * kBlock);
    if (picture[i] == 'D') std::copy_n(source.begin() + static_cast<std::ptrdiff_t>(i * kBlock), kBlock, at);
    if (picture[i] == 'Z') std::fill_n(at, kBlock, 0);
  }
  return disk;
}

TEST(DiskBlocksWriter, RestoresThePipelinesAreasIntoTheDisk) {
  struct case_t {
    std::string picture;
    bool withChecks;  // a held-run check that vouches for everything and the disk's end expected
  };
  // "SSSS" with checks shows that sparse runs count towards the expected end although nothing is
  // written. The pictures with U run both ways, with a check that vouches and with none.
  const case_t cases[] = {{"DDSSZUUD", false}, {"DDSSZUUD", true}, {"SSSS", true}, {"ZDZD", true}, {"UUUUUU", false}};
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.picture + (c.withChecks ? " with checks" : ""));
    const std::uint64_t size = c.picture.size() * kBlock;
    const bytes_t source = disks_test::pattern(0, size);
    auto disk = fresh_disk(size);
    auto writer = std::make_shared<disk_blocks_writer_t>(disk);
    std::vector<std::string> vouched;
    if (c.withChecks) {
      writer->SetHeldRunCheck([&](std::uint64_t offset, std::uint64_t length) {
        vouched.push_back(std::to_string(offset) + "+" + std::to_string(length));
        return true;
      });
      // Each picture covers its disk exactly, so a restored end short of the size would make
      // Finalize fail.
      writer->SetExpectedEnd(size);
    }
    testsupport::area_pipeline_t pipeline(std::make_shared<picture_reader_t>(c.picture, source), {}, writer, 4);
    pipeline.Run();
    EXPECT_TRUE(disk->bytes == expected_disk(c.picture, source));
    EXPECT_EQ(disk->flushes, 1) << "Finalize flushes the disk";
    if (c.withChecks && c.picture == "DDSSZUUD") {
      // The UU run starts at block 5: 5 * 4096 = 20480, and two blocks are 8192 bytes. It is asked
      // about once as a whole, and the sparse run not at all.
      EXPECT_THAT(vouched, ElementsAre("20480+8192"));
    }
  }
}

TEST(DiskBlocksWriter, AnAreaEndingAtTheDiskSizeIsWrittenAndOneByteFurtherIsRefused) {
  const std::uint64_t size = 4 * kBlock;
  struct case_t {
    const char* name;
    area_ptr_t area;
    std::string refusal;  // empty: written
  };
  const std::string outside = "Cannot update data outside the disk boundary. Disk: [mem.img]. Disk size: [16384]. "
                              "End of the updated region: [%1]";
  const std::string trace = "Unable to update disk data. Disk: [mem.img]. Updated region start offset: [%1], size: [%2].";
  // The disk is 16384 bytes long. The refused ends are 12288 + 1 + 4096 = 16385, 12288 + 4097 =
  // 16385, 8192 + 12288 = 20480 and 1048576 + 4096 = 1052672. The last two show that the boundary
  // holds for filler areas as well, though they write nothing.
  const case_t cases[] = {
      {"data at the end", data_area(3 * kBlock, bytes_t(kBlock, 7)), ""},
      {"data one byte further", data_area(3 * kBlock + 1, bytes_t(kBlock, 7)), util::str_format(outside, "16385")},
      {"zeros at the end", zero_area(3 * kBlock, kBlock), ""},
      {"zeros one byte further", zero_area(3 * kBlock, kBlock + 1), util::str_format(outside, "16385")},
      {"a sparse run one block further", sparse_area(2 * kBlock, 3 * kBlock), util::str_format(outside, "20480")},
      {"an unchanged run far beyond", unchanged_area(1 << 20, kBlock), util::str_format(outside, "1052672")},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.name);
    auto disk = fresh_disk(size);
    disk_blocks_writer_t writer(disk);
    const std::string text = what_of([&] { writer.ProcessArea(c.area); });
    if (c.refusal.empty()) {
      EXPECT_EQ(text, testsupport::kNoException);
      // Both accepted cases cover the last block, so they share one expected call at 3 * 4096 =
      // 12288.
      EXPECT_THAT(disk->Calls(), ElementsAre("write 12288 4096"));
    } else {
      EXPECT_THAT(text, HasSubstr(c.refusal));
      // The refusal is wrapped in a text giving the area's own offset and size, so both must
      // appear in one message.
      EXPECT_THAT(text, HasSubstr(util::str_format(trace, std::to_string(c.area->GetOffset()),
                                                   std::to_string(c.area->GetLength()))));
      EXPECT_TRUE(disk->Calls().empty()) << "nothing of a refused area is written";
    }
  }
}

TEST(DiskBlocksWriter, FillerAreasLeaveTheDiskUntouched) {
  auto disk = fresh_disk(16 * kBlock);
  disk_blocks_writer_t writer(disk);
  writer.ProcessArea(sparse_area(0, 8 * kBlock));
  // No held-run check is set here, so the unchanged run is accepted without a question.
  writer.ProcessArea(unchanged_area(8 * kBlock, 8 * kBlock));
  EXPECT_TRUE(disk->Calls().empty());
  EXPECT_EQ(writer.GetName(), "DISK WRITER: mem.img");
}

TEST(DiskBlocksWriter, BlocksWithoutDataWriteZerosFromOneReusedBuffer) {
  const std::uint64_t big = 9 * 1024 * 1024;
  auto disk = fresh_disk(2 * kBlock + big);
  disk_blocks_writer_t writer(disk);
  writer.ProcessArea(zero_area(0, kBlock));
  writer.ProcessArea(zero_area(kBlock, kBlock));
  // A length from metadata does not size the buffer by itself: zeros go out in pieces.
  writer.ProcessArea(zero_area(2 * kBlock, big));
  // The 9 MiB block goes out as 4, 4 and 1 MiB: 8192 + 4194304 = 4202496, and another 4194304 on
  // is 8396800, where 1048576 bytes remain.
  EXPECT_THAT(disk->Calls(), ElementsAre("write 0 4096", "write 4096 4096", "write 8192 4194304",
                                         "write 4202496 4194304", "write 8396800 1048576"));
  EXPECT_EQ(disk->sources[0], disk->sources[1]) << "the second block of the same length reuses the buffer";
  // The two full pieces of the long block come from the same memory too, so the buffer need not
  // grow with the length.
  EXPECT_EQ(disk->sources[2], disk->sources[3]);
  // The disk began filled with 0xEE, so a byte skipped between two pieces would show.
  EXPECT_TRUE(std::all_of(disk->bytes.begin(), disk->bytes.end(), [](std::uint8_t b) { return b == 0; }));
}

TEST(DiskBlocksWriter, RefusesCompressedAndEncryptedBlocks) {
  crypto::CKeySetId::raw_t raw{};
  raw[0] = 0x5A;
  // Attaching a key set id is what makes a block count as encrypted in these cases.
  const auto keySetId = crypto::CKeySetId::MakeShared(crypto::CKeySetId(raw));
  struct case_t {
    std::uint8_t compression;
    bool encrypted;
    std::string text;
  };
  const case_t cases[] = {
      {2, false, "The source data is compressed: cannot update disk size. Compression: [2]."},
      {3, false, "The source data is compressed: cannot update disk size. Compression: [3]."},
      {4, false, "The source data is compressed: cannot update disk size. Compression: [4]."},
      {7, false, "The source data is compressed: cannot update disk size. Compression: [7]."},
      {0xFF, true, "The source data is encrypted."},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.text);
    auto disk = fresh_disk(4 * kBlock);
    disk_blocks_writer_t writer(disk);
    const std::string text = what_of([&] {
      // The encrypted case keeps compression at 0xFF, so its refusal cannot come from the
      // compression check. The block lies well inside the disk, which rules out the boundary as
      // well.
      writer.ProcessArea(data_area(kBlock, bytes_t(kBlock, 1), kBlock, c.compression,
                                   c.encrypted ? keySetId : io::block::keyset_id_ptr_t()));
    });
    EXPECT_THAT(text, HasSubstr(c.text));
    EXPECT_THAT(text,
                HasSubstr("Unable to update disk data. Disk: [mem.img]. Updated region start offset: [4096], size: [4096]."));
    EXPECT_TRUE(disk->Calls().empty());
  }
}

// Mended: the content was written at the block's offset whatever its length, so a block that
// decoded to more bytes than its place overwrote the next block, and one that decoded to fewer
// left stale bytes in its place.
TEST(DiskBlocksWriter, RefusesABlockWhoseContentIsNotAsLongAsItsPlace) {
  for (const std::uint64_t place : {kBlock - 1, kBlock + 1}) {
    SCOPED_TRACE(place);
    // Even the longer place ends at 8192 + 4097 = 12289, inside the 16384 bytes of the disk, so
    // the refusal comes from the length and not from the boundary.
    auto disk = fresh_disk(4 * kBlock);
    disk_blocks_writer_t writer(disk);
    const std::string text = what_of([&] { writer.ProcessArea(data_area(2 * kBlock, bytes_t(kBlock, 1), place)); });
    EXPECT_THAT(text, HasSubstr("Declared size of the data and the length of the supplied buffer are different. "
                                "Declared data size: [" +
                                std::to_string(place) + "]. Buffer length: [4096]."));
    EXPECT_THAT(text, HasSubstr("Block [2] of file [mem.img] decodes to [4096] bytes; its place at offset [8192] is [" +
                                std::to_string(place) + "] bytes long."));
    EXPECT_TRUE(disk->Calls().empty()) << "nothing of the block is written";
  }
}

TEST(DiskBlocksWriter, WriteIsNotSupportedAndTouchesNothing) {
  auto disk = fresh_disk(kBlock);
  disk_blocks_writer_t writer(disk);
  // The exception's whole text is the class name, hence the exact comparison.
  EXPECT_EQ(what_of([&] { writer.Write("x", 1); }), "disk_blocks_writer_t");
  EXPECT_TRUE(disk->Calls().empty());
}

// Mended: Finalize did nothing, so a disk that holds written state until it is flushed (the
// allocation tables of an image) wrote it only when released, where a failure is only logged:
// the restore reported success over an image without its last allocations.
TEST(DiskBlocksWriter, FinalizeFlushesADiskThatHoldsWritesBack) {
  struct case_t {
    bool supported;
    std::optional<std::string> failure;
    int flushes;
    std::string text;
  };
  // In the last case the disk reports no flush support, so the prepared failure is never reached:
  // no flush is counted and Finalize succeeds. In the second the flush is attempted and counted,
  // and its failure leaves Finalize.
  const case_t cases[] = {
      {true, std::nullopt, 1, testsupport::kNoException},
      {true, std::string("Failed to write the block allocation table."), 1,
       "Failed to write the block allocation table."},
      {false, std::string("Failed to write the block allocation table."), 0, testsupport::kNoException},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.text);
    auto disk = fresh_disk(4 * kBlock);
    disk->flushSupported = c.supported;
    disk->flushFailure = c.failure;
    disk_blocks_writer_t writer(disk);
    writer.ProcessArea(data_area(0, bytes_t(kBlock, 3)));
    const std::string text = what_of([&] { writer.Finalize(std::make_shared<synch::completion_port_t>()); });
    EXPECT_THAT(text, HasSubstr(c.text));
    // The context naming the disk is added just when a flush was attempted and failed.
    if (c.failure && c.supported) {
      EXPECT_THAT(text, HasSubstr("Cannot flush the restored data to the disk. Disk: [mem.img]."));
    }
    EXPECT_EQ(disk->flushes, c.flushes);
  }
  // A disk that is not flushable at all.
  auto device = std::make_shared<disks_test::mem_device_t>(4 * kBlock);
  // The adapter offers no flushing, so Finalize must return without an error and without a call to
  // the device. It also has to cope with a null port here.
  disk_blocks_writer_t writer(std::make_shared<disklib::CDevice2DiskAdapter>(device, "dev"));
  writer.Finalize(nullptr);
  EXPECT_TRUE(device->Calls().empty());
}

TEST(DiskBlocksWriter, AnUnchangedRunTheHeldRunCheckDoesNotVouchForFails) {
  auto disk = fresh_disk(8 * kBlock);
  disk_blocks_writer_t writer(disk);
  std::vector<std::string> asked;
  writer.SetHeldRunCheck([&](std::uint64_t offset, std::uint64_t length) {
    asked.push_back(std::to_string(offset) + "+" + std::to_string(length));
    // Vouches for the run at the disk's start and turns down the other, so one writer shows both
    // outcomes.
    return offset == 0;
  });
  writer.ProcessArea(unchanged_area(0, 2 * kBlock));
  // A run that is vouched for moves the restored end forward although nothing was written.
  EXPECT_EQ(writer.GetRestoredEnd(), 2 * kBlock);
  EXPECT_THAT(what_of([&] { writer.ProcessArea(unchanged_area(2 * kBlock, 3 * kBlock)); }),
              HasSubstr("The run of [12288] bytes at offset [8192] is not restored and the target file does not hold "
                        "it. File: [mem.img]."));
  EXPECT_THAT(asked, ElementsAre("0+8192", "8192+12288"));
  // The refused run leaves the end where it was, at 8192, and not at its own end of 20480.
  EXPECT_EQ(writer.GetRestoredEnd(), 2 * kBlock);
  EXPECT_TRUE(disk->Calls().empty());
}

TEST(DiskBlocksWriter, WithAnExpectedEndAreasEndingShortFailFinalize) {
  const std::uint64_t size = 8 * kBlock;
  struct case_t {
    const char* name;
    std::vector<area_ptr_t> areas;
    // Makes the port carry a failure before Finalize, which then says nothing about the short end.
    bool jobFailed;
    std::uint64_t restoredEnd;
    bool fails;
  };
  // The restored end moves on while areas join up. In the gap case data ends at 4096 and the next
  // area starts at 8192, so the end stays at 4096 even though that area reaches the disk's end.
  // The unchanged run stops it at 4 * 4096 = 16384 in the same way.
  const case_t cases[] = {
      {"covered", {data_area(0, bytes_t(4 * kBlock, 1)), sparse_area(4 * kBlock, 4 * kBlock)}, false, size, false},
      {"short", {data_area(0, bytes_t(2 * kBlock, 1)), zero_area(2 * kBlock, 2 * kBlock)}, false, 4 * kBlock, true},
      {"short after a failed job", {data_area(0, bytes_t(2 * kBlock, 1))}, true, 2 * kBlock, false},
      {"a gap", {data_area(0, bytes_t(kBlock, 1)), sparse_area(2 * kBlock, 6 * kBlock)}, false, kBlock, true},
      // Without a held-run check nothing vouches for an unchanged run.
      {"an unchanged run", {sparse_area(0, 4 * kBlock), unchanged_area(4 * kBlock, 4 * kBlock)}, false, 4 * kBlock, true},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.name);
    auto disk = fresh_disk(size);
    disk_blocks_writer_t writer(disk);
    // Without this call Finalize has no size to compare with, and a short restore would pass.
    writer.SetExpectedEnd(size);
    for (const area_ptr_t& area : c.areas) writer.ProcessArea(area);
    EXPECT_EQ(writer.GetRestoredEnd(), c.restoredEnd);
    auto port = std::make_shared<synch::completion_port_t>();
    if (c.jobFailed) port->set_failed(exc::runtime_exc_t("The source storage went away."));
    const std::string text = what_of([&] { writer.Finalize(port); });
    if (c.fails) {
      // Compared in full, so no other context may be wrapped around it; 32768 is the disk's 8 *
      // 4096 bytes.
      EXPECT_EQ(text, "The restored blocks of file [mem.img] end at offset [" + std::to_string(c.restoredEnd) +
                          "]; the file's recorded size is [32768] bytes.");
    } else {
      EXPECT_EQ(text, testsupport::kNoException);
    }
  }
}

}  // namespace
