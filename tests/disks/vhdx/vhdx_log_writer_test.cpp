// SPDX-License-Identifier: GPL-3.0-or-later
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <thread>

#include "core/io/mem_stream.h"
#include "core/util/le_coding.h"
#include "disks/vhdx/vhdx_async_task.h"
#include "disks/vhdx/vhdx_file_partition.h"
#include "disks/vhdx/vhdx_header.h"
#include "disks/vhdx/vhdx_log_writer.h"
#include "tests/disks/vhdx/vhdx_test_support.h"
#include "tests/support/time_bounds.h"

namespace vhdx_log_writer_test {

using namespace disklib::vhdx;
using namespace disklib::vhdx::log;
using testing::HasSubstr;

constexpr std::uint64_t kMiB = 1048576;
// Lies above the 4 MiB size of the file, so the flushed offset and the last offset in an entry
// cannot be mixed up unnoticed.
constexpr std::uint64_t kLastOffset = 6 * kMiB;

// Values run from 1 to 251, so bytes of the file differ from zeroed ones. Offset 4096 gives 1 +
// 28673 % 251 = 60.
std::uint8_t file_byte(std::uint64_t at) { return static_cast<std::uint8_t>(1 + (at * 7 + at / 4096) % 251); }

// A 4 MiB file whose header puts a 1 MiB log at 1 MiB, with no log GUID;
// the writer and the transacted partition as a writable open makes them.
struct logged_image_t {
  std::shared_ptr<vhdx_test::mem_file_t> file;
  std::shared_ptr<base::CVhdxFilePartition> partition;
  region::header_ptr_t header;
  std::shared_ptr<base::CVhdxBufferPartition> logPartition;
  log_writer_ptr_t writer;
  std::shared_ptr<CVhdxTransactedPartition> transacted;

  // With initialize false the writer exists but has not written its first entry, the state in
  // which it must refuse to start another.
  explicit logged_image_t(bool initialize = true) {
    std::vector<std::uint8_t> bytes(4 * kMiB);
    for (std::uint64_t at = 0; at < bytes.size(); ++at) bytes[at] = file_byte(at);
    file = std::make_shared<vhdx_test::mem_file_t>(std::move(bytes));
    partition = std::make_shared<base::CVhdxFilePartition>(file);
    header = region::CVhdxHeader::Format(partition, kMiB);
    header->SetLogGuid(vhdx_guid_t());
    header->Store();
    // The writer puts its entries through this partition, while the sectors themselves go to the
    // file partition at their final places.
    logPartition = std::make_shared<base::CVhdxBufferPartition>(partition, kMiB, kMiB);
    writer = std::make_shared<CVhdxCurrentLogWriter>(partition, logPartition, header);
    transacted = std::make_shared<CVhdxTransactedPartition>(partition, writer);
    if (initialize) {
      auto holder = std::make_shared<region::CVhdxStorageAllocator::CLastFileOffsetHolder>();
      // The value the entries record as the file's last offset, from which a replay takes the
      // file's final size.
      holder->value = kLastOffset;
      writer->InitializeNewLog(holder);
    }
  }
  // Points into the file's byte vector, so it must be fetched again after a write that makes the
  // file grow. The offset is not wrapped at the log's end.
  const std::uint8_t* log_at(std::uint64_t offset) const { return file->bytes.data() + kMiB + offset; }
};

std::vector<std::uint8_t> filled(std::size_t size, std::uint8_t fill) { return std::vector<std::uint8_t>(size, fill); }

// One 4096-byte sector of a single value. A fill of 0 becomes a zero descriptor when it is added
// to an entry, and other values become a data descriptor with a data sector.
CVhdxLogSector sector(std::uint64_t offset, std::uint8_t fill) {
  return {offset, std::make_shared<std::vector<std::uint8_t>>(4096, fill)};
}

// Gives the entry's bytes without a log or a file, so its layout can be checked alone.
std::vector<std::uint8_t> serialize(const CVhdxCommitLogEntry& entry) {
  io::mem_dev_tt<> device;
  entry.Serialize(device, SVhdxEntryParams{});
  const auto buffer = device.get_buffer();
  return std::vector<std::uint8_t>(buffer->begin(), buffer->end());
}

// The first entry uses up sequence number 1 but carries no log GUID, and the header has none
// either, so a log that was just set up needs no replay. The first flush with changes picks a
// GUID, stores it in the header and puts it into its entry.
TEST(VhdxLogWriter, ANewLogsFirstEntryHasNoGuidAndTheFirstFlushSetsOne) {
  logged_image_t image;
  // Entry header fields by byte offset: signature 0, checksum 4, length 8, tail 12, sequence
  // number 16, descriptor count 24, log GUID 32, flushed offset 48, last offset 56.
  const std::uint8_t* first = image.log_at(0);
  EXPECT_EQ(util::load_le<std::uint32_t>(first), log_layout::kEntrySignature);
  EXPECT_EQ(util::load_le<std::uint32_t>(first + 8), 4096u);
  EXPECT_EQ(util::load_le<std::uint64_t>(first + 16), 1u);
  EXPECT_EQ(util::load_le<std::uint32_t>(first + 24), 0u);
  EXPECT_TRUE(vhdx_guid_t::FromBytes(first + 32).IsZero());
  EXPECT_EQ(util::load_le<std::uint64_t>(first + 48), 4 * kMiB);
  EXPECT_EQ(util::load_le<std::uint64_t>(first + 56), kLastOffset);
  EXPECT_EQ(VhdxChecksum(first, 4096, 4), util::load_le<std::uint32_t>(first + 4));
  EXPECT_TRUE(image.header->GetLogGuid().IsZero());

  const auto data = filled(4096, 0x5C);
  image.transacted->Write(3 * kMiB, data.data(), 4096);
  image.transacted->Flush();
  const vhdx_guid_t guid = image.header->GetLogGuid();
  EXPECT_FALSE(guid.IsZero());
  // Loaded again from the file, because the object in memory would show the GUID even if it had
  // not been stored.
  EXPECT_EQ(region::CVhdxHeader::Load(image.partition, true)->GetLogGuid(), guid) << "the header was stored";
  // The first entry has no data sectors and takes 4096 bytes, so the second starts there.
  const std::uint8_t* second = image.log_at(4096);
  EXPECT_EQ(util::load_le<std::uint64_t>(second + 16), 2u);
  EXPECT_EQ(util::load_le<std::uint32_t>(second + 12), 0u) << "tail";
  // One descriptor page and one data sector.
  EXPECT_EQ(util::load_le<std::uint32_t>(second + 8), 8192u);
  EXPECT_EQ(vhdx_guid_t::FromBytes(second + 32), guid);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), image.file->bytes.begin() + 3 * kMiB)) << "written in place";

  image.transacted->Write(3 * kMiB + 4096, data.data(), 4096);
  image.transacted->Flush();
  EXPECT_EQ(image.header->GetLogGuid(), guid) << "kept until the log is reset";
  // The third entry starts at 4096 + 8192 = 12288. Its tail is the entry before it, because the
  // sectors of older entries are in place by then.
  EXPECT_EQ(util::load_le<std::uint32_t>(image.log_at(12288) + 12), 4096u);

  const auto sequence = LoadActiveSequence(image.partition, *image.header);
  ASSERT_EQ(sequence->GetEntries().size(), 2u) << "the entry without a log GUID is not part of it";
  EXPECT_EQ(sequence->GetLastSequenceNumber(), 3u);
  EXPECT_EQ(sequence->GetLastFileOffset(), kLastOffset);
  std::vector<std::uint8_t> replayed(8192, 0);
  // The two sectors were logged in separate entries, so both entries have to be applied to fill
  // the 8192 bytes.
  sequence->ApplyToBuffer(replayed.data(), 3 * kMiB, 8192);
  EXPECT_EQ(replayed, filled(8192, 0x5C)) << "the log replays what was written";
}

TEST(VhdxLogWriter, EntriesAreRefusedBeforeTheLogIsInitialized) {
  logged_image_t image(false);
  try {
    image.writer->StartNextEntry();
    ADD_FAILURE() << "started";
  } catch (const std::exception& e) {
    EXPECT_THAT(e.what(), HasSubstr("Log writer was not initialized."));
    EXPECT_THAT(e.what(), HasSubstr("Failed to start next VHDX log entry."));
  }
}

// The entry written last must stay intact until the next one has replaced it, so the free space
// ends where the protected entry starts and not at the end of the region.
TEST(VhdxLogWriter, AfterTheHeadWrapsOnlyTheBytesUpToThePreviousEntryAreFree) {
  logged_image_t image;
  // 4096 + 127 entries of 8192 leave 4096 bytes before the region's end.
  for (std::uint64_t i = 0; i < 127; ++i) {
    // The values 1 to 127 are never zero, so each flush logs a real data sector and takes 8192
    // bytes.
    const auto data = filled(4096, static_cast<std::uint8_t>(i + 1));
    image.transacted->Write(2 * kMiB + i * 4096, data.data(), 4096);
    image.transacted->Flush();
  }
  // 4096 + 127 * 8192 = 1044480, which is 4096 short of 1 MiB. The next entry cannot fit without
  // wrapping.
  EXPECT_EQ(image.writer->GetHead(), kMiB - 4096);
  const auto data = filled(4096, 0xF0);
  image.transacted->Write(3 * kMiB, data.data(), 4096);
  image.transacted->Flush();
  // 1044480 + 8192 is 4096 beyond the region's end, so the head goes on at 4096.
  EXPECT_EQ(image.writer->GetHead(), 4096u) << "the entry ran across the end";
  EXPECT_EQ(image.writer->GetLastEntryStart(), kMiB - 4096);
  // The entry before the last one starts at 1036288, and with the head at 4096 this leaves 1032192
  // bytes.
  EXPECT_EQ(image.writer->GetSpaceLeft(), (kMiB - 12288) - 4096)
      << "from the head up to the previous entry's start";
  const auto sequence = LoadActiveSequence(image.partition, *image.header);
  // One entry from setting up the log, 127 from the loop and this one.
  EXPECT_EQ(sequence->GetLastSequenceNumber(), 129u);
  EXPECT_EQ(sequence->GetEntries().size(), 2u) << "from the head's tail: the entry written before it";
  EXPECT_EQ(sequence->GetOffsets().front(), kMiB - 12288);
  std::uint8_t b = 0;
  sequence->ApplyToBuffer(&b, 3 * kMiB, 1);
  EXPECT_EQ(b, 0xF0);
}

// Zero ranges that touch become one descriptor, which keeps entries small. Merging across a data
// sector would erase that sector in a replay.
TEST(VhdxLogEntry, AdjacentZeroSectorsMergeAndDataSectorsSplitThem) {
  struct row_t {
    const char* name;
    // Fill of the second of three neighbouring sectors. The outer two are always zero.
    std::uint8_t middle;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> zeroes;  // offset, length
    std::size_t descriptors;
  };
  const row_t rows[] = {
      {"three zero sectors", 0, {{kMiB, 12288}}, 1},
      {"a data sector between", 0x33, {{kMiB, 4096}, {kMiB + 8192, 4096}}, 3},
  };
  for (const auto& row : rows) {
    // The arguments are the sequence number and the space the entry may take. 65536 bytes is ample
    // for three sectors.
    CVhdxCommitLogEntry entry(7, 65536);
    for (std::uint64_t i = 0; i < 3; ++i) ASSERT_TRUE(entry.AddSector(sector(kMiB + i * 4096, i == 1 ? row.middle : 0)));
    EXPECT_EQ(entry.GetDescriptors().size(), row.descriptors) << row.name;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> zeroes;
    // Picks the zero descriptors by their type; a data descriptor fails the cast and is passed
    // over.
    for (const auto& d : entry.GetDescriptors())
      if (std::dynamic_pointer_cast<CVhdxLogEntryZeroRegion>(d)) zeroes.emplace_back(d->GetFileOffset(), d->GetLength());
    EXPECT_EQ(zeroes, row.zeroes) << row.name;
  }
}

TEST(VhdxLogEntry, SizesFollowTheDescriptorAreaAndTheSpaceLimit) {
  for (std::uint64_t count : {126u, 127u}) {
    // The sequence number has 1 in its upper half and 2 in its lower half, so the two halves can
    // be told apart in the data sector. The 1 GiB limit keeps space from playing a part here.
    CVhdxCommitLogEntry entry(0x100000002ull, 1u << 30);
    for (std::uint64_t i = 0; i < count; ++i) ASSERT_TRUE(entry.AddSector(sector(i * 4096, 0xA5)));
    const auto bytes = serialize(entry);
    const std::uint64_t area = count == 126 ? 4096 : 8192;
    // 520192 bytes for 126 sectors and 528384 for 127: the extra descriptor costs a further page
    // besides its data sector.
    EXPECT_EQ(bytes.size(), area + count * 4096) << count;
    EXPECT_EQ(util::load_le<std::uint32_t>(bytes.data() + 24), count);
    // The first data sector: "data", SequenceHigh, the sector's bytes, SequenceLow.
    EXPECT_EQ(util::load_le<std::uint32_t>(bytes.data() + area), log_layout::kDataSignature);
    EXPECT_EQ(util::load_le<std::uint32_t>(bytes.data() + area + 4), 1u);
    EXPECT_EQ(bytes[area + 8], 0xA5);
    EXPECT_EQ(util::load_le<std::uint32_t>(bytes.data() + area + 4092), 2u);
    // The descriptor keeps the bytes the data sector covers.
    EXPECT_EQ(util::load_le<std::uint64_t>(bytes.data() + 64 + 8), 0xA5A5A5A5A5A5A5A5ull);
    // Descriptors start behind the 64-byte header. The sector's last four bytes are kept at offset
    // 4 of the descriptor and its first eight at offset 8, as the data sector uses those places
    // for its signature and sequence number.
    EXPECT_EQ(util::load_le<std::uint32_t>(bytes.data() + 64 + 4), 0xA5A5A5A5u);
  }
  // 8192 bytes is room for one descriptor page and one data sector.
  CVhdxCommitLogEntry tight(3, 8192);
  EXPECT_TRUE(tight.AddSector(sector(0, 0x11)));
  // Lack of space is an ordinary result, reported as false so that the caller can start another
  // entry. The refused sector leaves no descriptor behind.
  EXPECT_FALSE(tight.AddSector(sector(4096, 0x11))) << "a second data sector needs 12288";
  EXPECT_TRUE(tight.AddSector(sector(8192, 0))) << "a zero descriptor still fits the descriptor area";
  EXPECT_TRUE(tight.AddSector(sector(12288, 0))) << "merged";
  // One data descriptor and one zero descriptor, which covers 8192 bytes from offset 8192.
  EXPECT_EQ(tight.GetDescriptors().size(), 2u);
  std::vector<std::uint8_t> shortBuffer(100, 1);
  try {
    // A wrong sector size is an error of the caller and throws, unlike a full entry.
    tight.AddSector({16384, std::make_shared<std::vector<std::uint8_t>>(shortBuffer)});
    ADD_FAILURE() << "added";
  } catch (const std::exception& e) {
    EXPECT_THAT(e.what(), HasSubstr("Invalid data sector size."));
    EXPECT_THAT(e.what(), HasSubstr("Failed to add new logged sector into entry."));
  }
}

// Changes are kept in memory as whole sectors until a flush. Reads take the file's bytes and lay
// the pending sectors over them, so a writer sees its own changes at once.
TEST(VhdxTransactedPartition, WritesStayPendingAndReadsSeeThem) {
  logged_image_t image;
  const auto before = image.file->bytes;
  const auto writes = image.file->writeSizes.size();
  const auto data = filled(10, 0xD7);
  // Ten bytes from 4090 to 4099: six in the first sector and four in the second. The rest of both
  // sectors has to be filled from the file.
  image.transacted->Write(4090, data.data(), 10);
  EXPECT_EQ(image.transacted->GetPendingCount(), 2u) << "both touched sectors";
  image.transacted->Write(10 * kMiB + 1, data.data(), 1);
  // A single byte was written, but the size grows to the end of its sector because whole sectors
  // are kept.
  EXPECT_GE(image.transacted->GetSize(), 10 * kMiB + 4096) << "raised at once";
  EXPECT_EQ(image.file->writeSizes.size(), writes) << "nothing written before Flush";
  EXPECT_EQ(image.file->bytes, before);

  std::vector<std::uint8_t> got(8192);
  image.transacted->Read(0, got.data(), 8192);
  for (std::uint64_t at = 0; at < 8192; ++at)
    ASSERT_EQ(got[at], at >= 4090 && at < 4100 ? 0xD7 : file_byte(at)) << at;

  image.file->holdCompletions = true;
  auto parent = std::make_shared<vhdx_test::vhdx_parent_task_t>();
  std::vector<std::uint8_t> async(16, 0xEE);
  auto task = std::make_shared<base::CVhdxDiskAsyncIoTask>(parent, 0, 16, async.data());
  // Covers 4088 to 4103, so both pending sectors take part and unchanged bytes remain at either
  // end: indexes 2 to 11 of the buffer are new.
  image.transacted->ReadAsync(4088, async.data(), 16, task);
  task->OnAllPartsSubmitted();
  auto held = image.file->TakeHeld();
  ASSERT_EQ(held.size(), 1u);
  // The pending bytes must be in the buffer by the time this completion has reported the part.
  std::thread(held[0]).join();
  held.clear();
  EXPECT_EQ(parent->Completed(), 1);
  for (std::uint64_t i = 0; i < 16; ++i)
    EXPECT_EQ(async[i], 4088 + i >= 4090 && 4088 + i < 4100 ? 0xD7 : file_byte(4088 + i)) << i;
}

// An entry without changes would use up log space and a sequence number and would force a log GUID
// into the header for nothing.
TEST(VhdxTransactedPartition, AnEmptyFlushWritesNoEntry) {
  logged_image_t image;
  const auto writes = image.file->writeSizes.size();
  image.transacted->Flush();
  EXPECT_EQ(image.file->writeSizes.size(), writes);
  EXPECT_TRUE(image.header->GetLogGuid().IsZero());
  // Number 1 went to the entry that set up the log, so 2 is still the next one.
  EXPECT_EQ(image.writer->GetNextSequenceNumber(), 2u);
}

// If the log cannot be written, the sectors exist nowhere but in memory. They must stay pending
// and the writer must not move on, so that the same flush can be tried again.
TEST(VhdxTransactedPartition, AFailedFlushKeepsEverySectorPending) {
  logged_image_t image;
  const auto data = filled(8192, 0x42);
  image.transacted->Write(2 * kMiB, data.data(), 8192);
  image.file->failWrites = true;
  try {
    image.transacted->Flush();
    ADD_FAILURE() << "flushed";
  } catch (const std::exception& e) {
    EXPECT_THAT(e.what(), HasSubstr("Failed to flush VHDX log transaction."));
  }
  EXPECT_EQ(image.transacted->GetPendingCount(), 2u);
  // The head still stands behind the 4096 bytes of the first entry.
  EXPECT_EQ(image.writer->GetHead(), 4096u) << "positions unchanged";
  EXPECT_EQ(image.writer->GetNextSequenceNumber(), 2u) << "the number of the entry that failed is not used up";
  image.file->failWrites = false;
  image.transacted->Flush();
  EXPECT_EQ(image.transacted->GetPendingCount(), 0u);
  // The retry takes the number and the place of the failed attempt. A gap in the numbers would end
  // the sequence for a replay.
  EXPECT_EQ(util::load_le<std::uint64_t>(image.log_at(4096) + 16), 2u) << "the entry written follows the first";
  EXPECT_TRUE(std::equal(data.begin(), data.end(), image.file->bytes.begin() + 2 * kMiB));
}

TEST(VhdxTransactedPartition, SectorsLargerThanOneEntrySpanSeveralEntries) {
  logged_image_t image;
  // 300 data sectors cannot share one entry below 1 MiB of log; zero ones merge.
  std::vector<std::uint8_t> data(300 * 4096);
  // Odd sectors are zero and even ones hold values from 1 to 200. A data sector therefore lies
  // between any two zero sectors, and no zero descriptors can merge.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i / 4096 % 2 ? 0 : 1 + i % 200);
  image.transacted->Write(2 * kMiB, data.data(), static_cast<std::uint32_t>(data.size()));
  image.transacted->Flush();
  EXPECT_TRUE(std::equal(data.begin(), data.end(), image.file->bytes.begin() + 2 * kMiB));
  const auto sequence = LoadActiveSequence(image.partition, *image.header);
  // The 0xEE bytes show that the zero descriptors really were applied, which a buffer of zeroes
  // would hide.
  std::vector<std::uint8_t> replayed(data.size(), 0xEE);
  sequence->ApplyToBuffer(replayed.data(), 2 * kMiB, static_cast<std::uint32_t>(replayed.size()));
  EXPECT_EQ(replayed, data);
}

// Pending data sectors in [2 MiB, +count sectors), each filled with its own byte.
std::vector<std::uint8_t> write_sectors(CVhdxTransactedPartition& transacted, std::size_t count, std::uint8_t seed) {
  std::vector<std::uint8_t> data(count * 4096);
  // Values run from 1 to 250, so no sector is zero and each one costs a full data sector in the
  // log. Neighbouring sectors differ, and with seed 7 sector 0 is filled with 8.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(1 + (seed + i / 4096) % 250);
  transacted.Write(2 * kMiB, data.data(), static_cast<std::uint32_t>(data.size()));
  return data;
}

// 200 sectors flushed leave 53 sectors' room before the entry written
// before them; 60 more would be split by a flush. In one entry they go
// behind two empty entries, which move the protected ones on: a replay
// finds all 60 or none.
TEST(VhdxTransactedPartition, AFlushInOneEntryMovesTheProtectedEntriesOnRatherThanSplitTheChange) {
  logged_image_t image;
  write_sectors(*image.transacted, 200, 1);
  image.transacted->Flush();
  // 200 descriptors take 6464 bytes, so two pages; with the data the entry is 827392 bytes long.
  // The head moves from 4096 to 831488, and 217088 bytes remain up to the region's end.
  EXPECT_EQ(image.writer->GetSpaceLeft(), 217088u);
  // A single entry for these needs 4096 + 60 * 4096 = 249856 bytes, more than is free. The other
  // seed makes every rewritten sector differ from its first version.
  const auto data = write_sectors(*image.transacted, 60, 7);
  bool logged = false;
  // Sets logged to true once the change is in the log.
  image.transacted->FlushInOneEntry(logged);
  EXPECT_TRUE(logged);
  EXPECT_EQ(image.transacted->GetPendingCount(), 0u);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), image.file->bytes.begin() + 2 * kMiB));
  const auto sequence = LoadActiveSequence(image.partition, *image.header);
  const auto& entries = sequence->GetEntries();
  // The change's tail is the second empty entry: the first one only freed
  // the span the 200 sectors held.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0]->GetDescriptorCount(), 0u);
  EXPECT_EQ(entries[1]->GetDescriptorCount(), 60u);
  // The head stood at 831488 and each of the two empty entries takes 4096 bytes, which gives
  // 839680. The 249856 bytes of the change then wrap and end at 40960.
  EXPECT_EQ(sequence->GetOffsets().back(), 839680u) << "behind the two empty entries, across the region's end";
  std::vector<std::uint8_t> replayed(data.size(), 0xEE);
  sequence->ApplyToBuffer(replayed.data(), 2 * kMiB, static_cast<std::uint32_t>(replayed.size()));
  EXPECT_EQ(replayed, data);
}

// 260 data sectors take more than a 1 MiB log can give one entry.
TEST(VhdxTransactedPartition, AChangeNoSingleEntryCanHoldIsRefusedBeforeAnythingIsWritten) {
  logged_image_t image;
  write_sectors(*image.transacted, 260, 3);
  const auto before = image.file->bytes;
  bool logged = false;
  try {
    image.transacted->FlushInOneEntry(logged);
    ADD_FAILURE() << "flushed";
  } catch (const std::exception& e) {
    EXPECT_THAT(e.what(), HasSubstr("VHDX log of [1048576] bytes cannot hold the [1077248] bytes of one change in a "
                                    "single entry."));
  }
  // Tells the caller that no part of the change reached the log, so dropping it leaves the file in
  // its old state.
  EXPECT_FALSE(logged);
  EXPECT_TRUE(image.file->bytes == before) << "nothing written";
  // A refusal keeps the sectors, and it is up to the caller to discard them.
  EXPECT_EQ(image.transacted->GetPendingCount(), 260u);
  image.transacted->Discard();
  EXPECT_EQ(image.transacted->GetPendingCount(), 0u);
  std::vector<std::uint8_t> read(4096);
  image.transacted->Read(2 * kMiB, read.data(), 4096);
  EXPECT_TRUE(std::equal(read.begin(), read.end(), before.begin() + 2 * kMiB)) << "the file's bytes stand again";
}

// A part's completion that starts the next read from inside its callback.
class chaining_task_t : public base::CVhdxDiskCompositeAsyncIoTask {
 public:
  chaining_task_t(std::shared_ptr<base::IVhdxDiskAsyncIoTask> inner, std::function<void()> next)
      : base::CVhdxDiskCompositeAsyncIoTask(std::move(inner)), m_next(std::move(next)) {}
  // The finished part is passed on first and the next read starts afterwards, still inside the
  // callback. A lock held by the partition around its completions would be taken a second time
  // here.
  void OnPartCompleted(std::uint64_t offset, std::uint64_t length) override {
    Inner()->OnPartCompleted(offset, length);
    m_next();
  }

 private:
  std::function<void()> m_next;
};

// The memory file completes each read on the reading thread, inside the
// partition's ReadAsync: the next read, started from that completion, must
// find the partition free, and every read still carries its pending sector.
TEST(VhdxTransactedPartition, ACompletionThatStartsTheNextReadFromItsCallbackEnds) {
  constexpr int kReads = 6;
  struct chain_t {
    logged_image_t image;
    // Sized before the first read, so starting later reads never moves the vectors whose data
    // pointers are already in use.
    std::vector<std::vector<std::uint8_t>> buffers = std::vector<std::vector<std::uint8_t>>(kReads);
    std::vector<std::shared_ptr<vhdx_test::vhdx_parent_task_t>> parents;
    std::vector<std::shared_ptr<base::IVhdxDiskAsyncIoTask>> tasks;
    // Starts read i. Its completion calls Start for the next one, so the whole chain runs nested
    // inside the first call.
    void Start(int i) {
      buffers[i].assign(4096, 0xEE);
      parents.push_back(std::make_shared<vhdx_test::vhdx_parent_task_t>());
      tasks.push_back(std::make_shared<base::CVhdxDiskAsyncIoTask>(parents.back(), 0, 4096, buffers[i].data()));
      // The callback holds a plain pointer to the chain, which is valid because the reading
      // thread's own shared pointer keeps the chain alive.
      const auto own = std::make_shared<chaining_task_t>(tasks.back(), [this, i] {
        if (i + 1 < kReads) Start(i + 1);
      });
      image.transacted->ReadAsync(2 * kMiB + static_cast<std::uint64_t>(i) * 4096, buffers[i].data(), 4096, own);
    }
  };
  // Owned by the reading thread too: a deadlocked one keeps it for good.
  const auto chain = std::make_shared<chain_t>();
  for (int i = 0; i < kReads; ++i) {
    const auto data = filled(4096, static_cast<std::uint8_t>(0x60 + i));
    chain->image.transacted->Write(2 * kMiB + static_cast<std::uint64_t>(i) * 4096, data.data(), 4096);
  }
  // Turns the end of the chain, or an exception from it, into a future that can be waited for with
  // a limit. A plain join would hang the test on a deadlock.
  std::packaged_task<void()> reads([chain] { chain->Start(0); });
  std::future<void> ended = reads.get_future();
  std::thread reader(std::move(reads));
  if (ended.wait_for(testsupport::seconds_bound(10)) != std::future_status::ready) {
    // Destroying a thread that is still joinable would terminate the process, so it is let go
    // before the failure returns.
    reader.detach();  // deadlocked for good; the process ends with the test
    FAIL() << "a completion that starts the next read did not end within 10 s";
  }
  reader.join();
  // Throws again whatever ended the reading thread early.
  ended.get();
  ASSERT_EQ(chain->tasks.size(), static_cast<std::size_t>(kReads));
  for (int i = 0; i < kReads; ++i) {
    // Called for each task only after the chain has ended, when its single part has already been
    // reported, so the parent completes at this point.
    chain->tasks[i]->OnAllPartsSubmitted();
    EXPECT_EQ(chain->parents[i]->Completed(), 1) << i;
    EXPECT_EQ(chain->buffers[i], filled(4096, static_cast<std::uint8_t>(0x60 + i))) << i;
  }
}

// Writes, reads, asynchronous reads and flushes from several threads meet
// only at the pending sectors' lock.
TEST(VhdxTransactedPartition, ConcurrentWritesReadsAndFlushesKeepEverySector) {
  logged_image_t image;
  constexpr int kThreads = 4;
  constexpr int kRounds = 40;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        // Each thread keeps to a sector of its own, so its reads have one right answer while the
        // others write and flush.
        const std::uint64_t at = 2 * kMiB + static_cast<std::uint64_t>(t) * 4096;
        // Values run from 1 to 190, at most 40 for each thread and without overlap between
        // threads, so a sector that ends up in the wrong place is noticed.
        const auto data = filled(4096, static_cast<std::uint8_t>(t * 50 + r + 1));
        image.transacted->Write(at, data.data(), 4096);
        std::vector<std::uint8_t> got(4096);
        image.transacted->Read(at, got.data(), 4096);
        // Must hold whether the sector is still pending or another thread's flush has just moved
        // it to the file.
        EXPECT_EQ(got, data);
        auto parent = std::make_shared<vhdx_test::vhdx_parent_task_t>();
        auto task = std::make_shared<base::CVhdxDiskAsyncIoTask>(parent, 0, 4096, got.data());
        image.transacted->ReadAsync(at, got.data(), 4096, task);
        task->OnAllPartsSubmitted();
        // Completions are not held here, so the read has finished by the time ReadAsync returns.
        EXPECT_EQ(got, data);
        // Thread t flushes in rounds t, t + 8 and so on, five times in 40 rounds, which spreads
        // the flushes among the other threads' writes.
        if (r % 8 == t) image.transacted->Flush();
      }
    });
  for (auto& thread : threads) thread.join();
  // Brings the writes made after the last flush of the threads into the file.
  image.transacted->Flush();
  for (int t = 0; t < kThreads; ++t)
    EXPECT_EQ(image.file->bytes[2 * kMiB + static_cast<std::uint64_t>(t) * 4096], t * 50 + kRounds);
}

}  // namespace vhdx_log_writer_test
