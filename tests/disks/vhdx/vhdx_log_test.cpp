// SPDX-License-Identifier: GPL-3.0-or-later
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "disks/vhdx/vhdx_file_partition.h"
#include "disks/vhdx/vhdx_header.h"
#include "disks/vhdx/vhdx_log.h"
#include "disks/vhdx/vhdx_log_entry.h"
#include "disks/vhdx/vhdx_replay_partition.h"
#include "tests/disks/vhdx/vhdx_test_support.h"
#include "tests/support/python_fixture.h"

namespace vhdx_log_test {

using namespace disklib::vhdx;
using namespace disklib::vhdx::log;
using testing::HasSubstr;

// The log sits at 1 MiB in the file and is 1 MiB long, so this one constant serves as its offset
// and as its length. The targets that the specs log start at 2 MiB, clear of the headers and of
// the log itself.
constexpr std::uint64_t kMiB = 1048576;
const char* const kLogGuid = "{5a0b3c4d-1e2f-4a5b-8c6d-7e8f90a1b2c3}";
const char* const kOtherGuid = "{00000000-1111-2222-3333-444444444444}";
// Goes into entry() as its extra argument, to give an entry a zero log GUID instead of the log's
// own.
const std::string kNoGuid = "\"guid\": \"{00000000-0000-0000-0000-000000000000}\"";

// One data descriptor in the fixture's JSON: a 4096-byte sector at the file offset, with one byte
// value throughout.
std::string data(std::uint64_t offset, int fill) {
  return "{\"data\": " + std::to_string(offset) + ", \"fill\": " + std::to_string(fill) + "}";
}
// Like data(), but byte k of the sector is (seed + k) % 251, so a shifted or swapped part of a
// sector shows up.
std::string seeded(std::uint64_t offset, int seed) {
  return "{\"data\": " + std::to_string(offset) + ", \"seed\": " + std::to_string(seed) + "}";
}
// A zero descriptor carries an offset and a length and no sector data. Rows pass lengths of 0 and
// beyond the file on purpose, so nothing is checked here.
std::string zero(std::uint64_t offset, std::uint64_t length) {
  return "{\"zero\": [" + std::to_string(offset) + ", " + std::to_string(length) + "]}";
}
// The offset counts from the start of the log, while the descriptors' offsets count from the start
// of the file. The extra argument is raw JSON, one or more members without a leading comma, and
// can set fields such as tail, guid, length or count to values that do not match the entry.
std::string entry(std::uint64_t offset, std::uint64_t sequence, const std::vector<std::string>& descriptors,
                  const std::string& extra = "") {
  std::string list;
  // The emptiness test runs before the append, so the first descriptor gets no comma in front and
  // the list stays valid JSON.
  for (const auto& d : descriptors) list += (list.empty() ? "" : ", ") + d;
  return "{\"offset\": " + std::to_string(offset) + ", \"sequence\": " + std::to_string(sequence) +
         ", \"descriptors\": [" + list + "]" + (extra.empty() ? "" : ", " + extra) + "}";
}
// The entry's Tail when it heads a sequence that starts at `offset`.
std::string own(std::uint64_t offset) { return "\"tail\": " + std::to_string(offset); }
// An empty entry list still yields a log region of the full length. The default length has to stay
// at 1 MiB for log_image_t, which expects that many bytes back from the fixture.
std::string log_spec(const std::vector<std::string>& entries, std::uint64_t logLength = kMiB) {
  std::string list;
  for (const auto& e : entries) list += (list.empty() ? "" : ", ") + e;
  return "{\"log_length\": " + std::to_string(logLength) + ", \"log_guid\": \"" + kLogGuid + "\", \"entries\": [" +
         list + "]}";
}

// Values run from 1 to 253, so an untouched byte is never mistaken for one the log zeroed. The at
// / 4096 term shifts the pattern from sector to sector: offset 0 gives 1 and offset 4096 gives 1 +
// 20481 % 253 = 242.
std::uint8_t file_byte(std::uint64_t at) { return static_cast<std::uint8_t>(1 + (at * 5 + at / 4096) % 253); }

// A 4 MiB file whose header puts a 1 MiB log at 1 MiB with the test's log GUID.
struct log_image_t {
  // Shared with the partition, so tests can change the bytes directly and the partition reads the
  // changed bytes.
  std::shared_ptr<vhdx_test::mem_file_t> file;
  std::shared_ptr<base::CVhdxFilePartition> partition;
  region::header_ptr_t header;

  // The header is formatted and stored through the partition first; then the built log overwrites
  // the pattern bytes of the log region directly. The spec goes to a Python script, which keeps
  // the log's bytes independent of the C++ writer.
  explicit log_image_t(const std::string& spec) {
    std::vector<std::uint8_t> bytes(4 * kMiB);
    for (std::uint64_t at = 0; at < bytes.size(); ++at) bytes[at] = file_byte(at);
    file = std::make_shared<vhdx_test::mem_file_t>(std::move(bytes));
    partition = std::make_shared<base::CVhdxFilePartition>(file);
    header = region::CVhdxHeader::Format(partition, kMiB);
    header->SetLogGuid(vhdx_guid_t(kLogGuid));
    header->Store();
    const std::string region = testsupport::run_python_fixture("vhdx_log_builder.py", spec);
    // A non-fatal check, because the fatal ASSERT macros return from the function and cannot be
    // used in a constructor.
    EXPECT_EQ(region.size(), kMiB);
    std::copy(region.begin(), region.end(), file->bytes.begin() + kMiB);
  }
  // Offsets passed to the ring count from the log's start, and a read that runs over the end of
  // the region goes on at its beginning, which the first search row relies on.
  base::CRingBufferPartition ring() { return base::CRingBufferPartition(partition, kMiB, kMiB); }
};

// The byte a sector's descriptor sets at `at`, through the sequence applied to one byte.
int applied_byte(const CVhdxLogEntrySequence& sequence, std::uint64_t at) {
  // The preset 0xEE survives when no descriptor of the sequence covers the offset, so an expected
  // 0xEE means that this place is left alone.
  std::uint8_t b = 0xEE;
  sequence.ApplyToBuffer(&b, at, 1);
  return b;
}

// Each row builds a log with competing or damaged entries and checks which sequence is chosen. The
// candidates log different fill bytes for 2 MiB, so the byte applied there tells which one won
// even where counts and lengths agree.
TEST(VhdxLogSearch, TheActiveSequenceIsTheNewestLongestFirstFound) {
  struct row_t {
    const char* name;
    std::vector<std::string> entries;
    // Number of entries from the head's tail up to the head, not the number of entries in the log.
    std::size_t count;
    std::uint64_t last;
    // Sum of the entry lengths in bytes. An entry without data sectors takes 4096 and one with a
    // single data sector 8192, so the second row's winner has 4096 + 8192 = 12288.
    std::uint64_t total;
    int fill;  // at file offset 2 MiB after the sequence is applied
  };
  // Offset just past the log region. An 8192-byte entry at end - 12288 stops at end - 4096, and
  // the next one of the same size covers the last 4096 bytes of the region and the first 4096.
  const std::uint64_t end = kMiB;
  // Candidates are ranked by last sequence number, then by total length, then by lower offset. In
  // the row with a tail inside the candidate, entries 5, 6 and 7 follow one another, but 7 names
  // 8192 as its tail. The sequence is then 6 and 7, 16384 bytes in total, and 2 MiB keeps 0xEE
  // because entry 5 alone wrote there.
  const row_t rows[] = {
      {"second entry across the region's end",
       {entry(end - 12288, 5, {data(2 * kMiB, 0x51)}, "\"tail\": " + std::to_string(end - 12288)),
        entry(end - 4096, 6, {data(2 * kMiB + 4096, 0x52)}, "\"tail\": " + std::to_string(end - 12288))},
       2, 6, 16384, 0x51},
      {"equal last numbers: the larger sum wins",
       {entry(0, 9, {data(2 * kMiB, 0x61)}), entry(65536, 8, {}, own(65536)),
        entry(69632, 9, {data(2 * kMiB, 0x62)}, own(65536))},
       2, 9, 12288, 0x62},
      {"equal last numbers and sums: the lower offset wins",
       {entry(0, 9, {data(2 * kMiB, 0x71)}), entry(65536, 9, {data(2 * kMiB, 0x72)}, own(65536))}, 1, 9, 8192, 0x71},
      {"the larger last number wins",
       {entry(0, 3, {data(2 * kMiB, 0x81)}), entry(65536, 4, {data(2 * kMiB, 0x82)}, own(65536))}, 1, 4, 8192, 0x82},
      {"an entry of another log GUID ends a sequence",
       {entry(0, 1, {data(2 * kMiB, 0x91)}), entry(8192, 2, {data(2 * kMiB, 0x92)}, "\"guid\": \"" +
                                                                               std::string(kOtherGuid) + "\"")},
       1, 1, 8192, 0x91},
      {"a gap in the numbers starts another candidate",
       {entry(0, 1, {data(2 * kMiB, 0xA1)}), entry(8192, 3, {data(2 * kMiB, 0xA3)}, own(8192))}, 1, 3, 8192, 0xA3},
      {"an entry with a bad checksum is none",
       {entry(0, 7, {data(2 * kMiB, 0xB7)}, "\"bad_crc\": true"), entry(65536, 2, {data(2 * kMiB, 0xB2)}, own(65536))},
       1, 2, 8192, 0xB2},
      {"an entry longer than the log is none",
       {entry(0, 50, {data(2 * kMiB, 0xC5)}, "\"length\": 2097152"),
        entry(65536, 2, {data(2 * kMiB, 0xC2)}, own(65536))},
       1, 2, 8192, 0xC2},
      {"a descriptor range past the largest offset makes no entry",
       {entry(0, 60, {zero(18446744073709547520ull, 8192)}), entry(65536, 2, {data(2 * kMiB, 0xE2)}, own(65536))}, 1,
       2, 8192, 0xE2},
      {"descriptors that do not fit the entry",
       {entry(0, 50, {}, "\"count\": 200"), entry(65536, 2, {data(2 * kMiB, 0xD2)}, own(65536))}, 1, 2, 8192, 0xD2},
      // A sequence is what runs from its head's tail to its head.
      {"a lone later entry whose tail names an earlier number is no sequence",
       {entry(0, 7, {data(2 * kMiB, 0x17)}), entry(8192, 12, {data(2 * kMiB, 0x12)})}, 1, 7, 8192, 0x17},
      {"a tail inside the candidate leaves the entries before it out",
       {entry(0, 5, {data(2 * kMiB, 0x55)}), entry(8192, 6, {data(2 * kMiB + 4096, 0x56)}),
        entry(16384, 7, {data(2 * kMiB + 8192, 0x57)}, own(8192))},
       2, 7, 16384, 0xEE},
      {"the writer's first entry, empty and of no log GUID, before its second",
       {entry(0, 1, {}, kNoGuid), entry(4096, 2, {data(2 * kMiB, 0x22)})}, 1, 2, 8192, 0x22},
      {"an entry of another log that holds descriptors is no part a replay may skip",
       {entry(0, 1, {data(2 * kMiB, 0x31)}), entry(65536, 1, {zero(2 * kMiB, 4096)}, kNoGuid),
        entry(69632, 2, {data(2 * kMiB, 0x32)}, own(65536))},
       1, 1, 8192, 0x31},
  };
  for (const auto& row : rows) {
    // A fresh image for each row, so no entry of an earlier row is left in the log to be found.
    log_image_t image(log_spec(row.entries));
    auto ring = image.ring();
    const auto sequence = FindActiveSequence(ring, vhdx_guid_t(kLogGuid));
    // Fatal, because the checks below dereference the result.
    ASSERT_TRUE(sequence) << row.name;
    EXPECT_EQ(sequence->GetEntries().size(), row.count) << row.name;
    EXPECT_EQ(sequence->GetLastSequenceNumber(), row.last) << row.name;
    EXPECT_EQ(sequence->GetTotalLength(), row.total) << row.name;
    EXPECT_EQ(applied_byte(*sequence, 2 * kMiB), row.fill) << row.name;
  }
}

// The lengths and counts in an entry header come from the file, so they have to be checked against
// the log before a buffer is sized or filled from them.
TEST(VhdxLogEntry, AClaimedLengthBeyondTheLogIsRefusedBeforeItIsRead) {
  // 2097152 is twice the log. 4294963200 is 4096 below 2^32, a multiple of the sector size near
  // the top of the 32-bit field. 127 descriptors need 64 + 127 * 32 = 4128 bytes, more than the
  // 4096 of an entry without data sectors.
  log_image_t image(log_spec({entry(0, 50, {data(2 * kMiB, 1)}, "\"length\": 2097152"),
                              entry(8192, 51, {}, "\"length\": 4294963200"), entry(16384, 52, {}, "\"count\": 127")}));
  auto ring = image.ring();
  for (std::uint64_t at : {0, 8192, 16384}) {
    // Reset for each entry, so the limit below holds for one attempt and not for their sum.
    image.file->readBytes = 0;
    EXPECT_FALSE(CVhdxReloadedLogEntry::TryRead(ring, at)) << at;
    // 64 bytes is the entry header alone: the refusal must come before descriptors or data are
    // fetched.
    EXPECT_LE(image.file->readBytes, 64u) << at;
  }
  try {
    // Where TryRead gives back an empty result, which a search can step over, read throws and
    // names the reason.
    CVhdxLogEntry::read(ring, 8192);
    ADD_FAILURE() << "read";
  } catch (const std::exception& e) {
    EXPECT_THAT(e.what(), HasSubstr("VHDx:CVhdxLogEntry.read: Incorrect log entry length"));
  }
}

// The descriptor area is the 64-byte header plus 32 bytes a descriptor, rounded up to whole
// 4096-byte pages. 126 descriptors fill one page exactly (64 + 4032) and 127 need a second one, so
// the two counts stand on both sides of the step.
TEST(VhdxLogEntry, DataSectorsFollowTheDescriptorAreaAtTheNextPage) {
  for (const int count : {126, 127}) {
    std::vector<std::string> descriptors;
    // The index is used as the seed, so a data sector paired with the wrong descriptor gives the
    // wrong bytes.
    for (int i = 0; i < count; ++i) descriptors.push_back(seeded(2 * kMiB + 4096 * static_cast<std::uint64_t>(i), i));
    log_image_t image(log_spec({entry(0, 1, descriptors)}));
    auto ring = image.ring();
    const auto read = CVhdxLogEntry::read(ring, 0);
    const std::uint64_t area = count == 126 ? 4096 : 8192;
    // With 126 descriptors this is 4096 + 516096 = 520192, with 127 it is 8192 + 520192 = 528384.
    EXPECT_EQ(read->GetEntryLength(), area + 4096u * count) << count;
    ASSERT_EQ(read->GetDescriptors().size(), static_cast<std::size_t>(count));
    // The first and the last descriptor are enough: a wrong start of the data area or a wrong step
    // between sectors shows at one of them.
    for (int i : {0, count - 1}) {
      // The cast to a reference throws std::bad_cast if the descriptor was read as another kind,
      // which fails the test.
      const auto& d = dynamic_cast<const CVhdxLogEntryDataRegion&>(*read->GetDescriptors()[i]);
      // A sector is logged in two parts: the descriptor holds its first eight and last four bytes,
      // and the data sector holds the rest. RebuildSector has to join them again.
      const auto sector = d.RebuildSector();
      for (std::size_t k = 0; k < sector.size(); ++k)
        ASSERT_EQ(sector[k], (i + k) % 251) << count << " descriptor " << i << " byte " << k;
    }
  }
  // Zero and data descriptors side by side, in their order.
  log_image_t image(log_spec({entry(0, 4, {zero(2 * kMiB, 12288), data(2 * kMiB + 4096, 0x44), zero(3 * kMiB, 4096)},
                                    "\"tail\": 8192, \"flushed\": 4194304, \"last\": 5242880")}));
  auto ring = image.ring();
  const auto read = CVhdxLogEntry::read(ring, 0);
  // One page for the descriptors and one data sector. The two zero descriptors add nothing,
  // however long the ranges they clear.
  EXPECT_EQ(read->GetEntryLength(), 8192u);
  EXPECT_EQ(read->GetTail(), 8192u);
  EXPECT_EQ(read->GetFlushedFileOffset(), 4 * kMiB);
  EXPECT_EQ(read->GetLastFileOffset(), 5 * kMiB);
  ASSERT_EQ(read->GetDescriptors().size(), 3u);
  EXPECT_EQ(read->GetDescriptors()[0]->GetLength(), 12288u);
  EXPECT_EQ(read->GetDescriptors()[1]->GetFileOffset(), 2 * kMiB + 4096);
  EXPECT_EQ(read->GetDescriptors()[2]->GetFileOffset(), 3 * kMiB);
}

// Rewrites the LogOffset and LogLength of both header copies.
void set_log_region(log_image_t& image, std::uint64_t offset, std::uint32_t length) {
  // The file offsets of the two header copies. Both are changed, so the result does not depend on
  // which copy the loader picks.
  for (std::size_t at : {65536, 131072}) {
    vhdx_test::put32(image.file->bytes, at + 68, length);
    vhdx_test::put64(image.file->bytes, at + 72, offset);
    // A changed header copy is valid again only with a new checksum over its 4096 bytes. The last
    // argument is the offset of the checksum field.
    vhdx_test::seal(image.file->bytes, at, 4096, 4);
  }
  // The header object made by the constructor still holds the old values, so it is replaced by one
  // read back from the changed bytes.
  image.header = region::CVhdxHeader::Load(image.partition, true);
}

// Loading does more than search: it also checks the log region, the file's size and what a replay
// would write. Each refusal must name its cause and the replay that failed.
TEST(VhdxLogLoad, FailuresEndTheReplay) {
  struct row_t {
    const char* name;
    std::vector<std::string> entries;
    std::uint64_t logOffset;
    std::uint32_t logLength;
    // Part of the expected message, which is searched for inside the full text.
    const char* error;
  };
  // The limits are approached closely. 4198400 is one sector beyond the 4 MiB file,
  // 140737488355329 is one byte above 2^47, and a sector at 4 MiB starts exactly where the file
  // ends after a replay that does not extend it.
  const row_t rows[] = {
      {"no valid entry", {entry(0, 1, {}, "\"bad_crc\": true")}, kMiB, 1048576, "No active sequence was found."},
      {"file shorter than the flushed offset", {entry(0, 1, {}, "\"flushed\": 4198400")}, kMiB, 1048576,
       "VHDX file was truncated. Current file size: [4194304]. Flushed file size: [4198400]."},
      {"log length 0", {entry(0, 1, {})}, kMiB, 0, "1 Mb"},
      {"log length 4096", {entry(0, 1, {})}, kMiB, 4096, "1 Mb"},
      {"log region past the file's end", {entry(0, 1, {})}, 4 * kMiB, 1048576, "1 Mb"},
      {"only a lone entry whose tail names a gap", {entry(8192, 3, {})}, kMiB, 1048576, "No active sequence was found."},
      // What a replay writes stays within the file it leaves and the format's limits.
      {"a zero descriptor of no length", {entry(0, 1, {zero(2 * kMiB, 0)})}, kMiB, 1048576,
       "VHDX log entry [1] holds a zero descriptor of no length at file offset [2097152]."},
      {"a file end beyond the format's largest file", {entry(0, 1, {}, "\"last\": 140737488355329")}, kMiB, 1048576,
       "VHDX log entry [1] sets the file's end at [140737488355329], beyond the largest VHDX file [140737488355328]."},
      {"a zero range past the file's end after the replay",
       {entry(0, 1, {zero(2 * kMiB, 1ull << 50)}, "\"last\": 6291456")}, kMiB, 1048576,
       "VHDX log entry [1] writes [2097152, +1125899906842624) beyond the file's end after the replay [6291456]."},
      {"a sector past the file's end after the replay", {entry(0, 1, {data(4 * kMiB, 1)})}, kMiB, 1048576,
       "VHDX log entry [1] writes [4194304, +4096) beyond the file's end after the replay [4194304]."},
  };
  for (const auto& row : rows) {
    log_image_t image(log_spec(row.entries));
    // Also runs for rows that keep the usual region, so that valid and invalid regions are loaded
    // the same way.
    set_log_region(image, row.logOffset, row.logLength);
    try {
      LoadActiveSequence(image.partition, *image.header);
      ADD_FAILURE() << row.name << ": loaded";
    } catch (const std::exception& e) {
      EXPECT_THAT(e.what(), HasSubstr(row.error)) << row.name;
      // The outer message is joined to the inner one, so a single what() must hold both.
      EXPECT_THAT(e.what(), HasSubstr("Failed to replay VHDX log.")) << row.name;
    }
  }
  // The boundary that must pass: a flushed offset equal to the file's size of 4194304 means
  // nothing was cut off.
  log_image_t good(log_spec({entry(0, 1, {}, "\"flushed\": 4194304")}));
  EXPECT_EQ(LoadActiveSequence(good.partition, *good.header)->GetLastSequenceNumber(), 1u);
}

// Sectors logged inside the file, one past its end, a zero run, and a sector logged twice.
std::string replay_spec() {
  // The first entry has one descriptor page and two data sectors, 12288 bytes, and the second
  // follows right behind it with its tail at 0. The 4 MiB file has to grow to 6 MiB. The sector at
  // 5 MiB lies wholly past its old end, and the zero run from 4 MiB - 4096 covers one sector on
  // each side of that end.
  return log_spec({entry(0, 1, {data(2 * kMiB, 0xA1), zero(2 * kMiB + 8192, 8192), data(3 * kMiB + 4096, 0xA4)},
                         "\"flushed\": 4194304, \"last\": 6291456"),
                   entry(12288, 2, {data(2 * kMiB, 0xA2), data(5 * kMiB, 0xA5), zero(4 * kMiB - 4096, 8192)},
                         "\"tail\": 0, \"flushed\": 4194304, \"last\": 6291456")});
}

// The read-only view and a real replay into a copy must agree on every byte, so the committed copy
// serves as the expected result for the view.
TEST(VhdxReplayPartition, ShowsTheFileAsACommittedReplayLeavesIt) {
  log_image_t image(replay_spec());
  const auto sequence = LoadActiveSequence(image.partition, *image.header);
  ASSERT_EQ(sequence->GetEntries().size(), 2u);
  // Taken before the view exists: it seeds the copy and later proves that the image itself was
  // left alone.
  const auto before = image.file->bytes;
  auto view = std::make_shared<CVhdxReplayPartition>(sequence->GetLastFileOffset(), image.partition, sequence);
  EXPECT_EQ(view->GetSize(), 6 * kMiB);

  // The committed copy, extended with zeroes to the last file offset.
  auto copy = std::make_shared<vhdx_test::mem_file_t>(before);
  auto copyPartition = std::make_shared<base::CVhdxFilePartition>(copy);
  sequence->CommitIntoFile(copyPartition);
  // The commit writes the logged ranges, and this then brings the file to the recorded size.
  // Without it, the end of the file after the last logged sector, up to 6 MiB, would not be there
  // to compare.
  copyPartition->SetLogicalSize(sequence->GetLastFileOffset());
  copyPartition->Flush();
  ASSERT_EQ(copy->bytes.size(), 6 * kMiB);
  EXPECT_EQ(copy->bytes[2 * kMiB], 0xA2) << "the later descriptor wins";
  EXPECT_EQ(copy->bytes[2 * kMiB + 8192], 0);
  EXPECT_EQ(copy->bytes[5 * kMiB], 0xA5);

  // Pieces of odd sizes, some across the file's end, into buffers full of stale bytes.
  for (const std::uint32_t piece : {1000000u, 4096u * 3 + 5, 6u * 1048576}) {
    // The last piece is cut to what remains. With pieces of 1000000 bytes, six full ones are
    // followed by one of 291456.
    for (std::uint64_t at = 0; at < view->GetSize(); at += piece) {
      const auto size = static_cast<std::uint32_t>(std::min<std::uint64_t>(piece, view->GetSize() - at));
      // The 0xEE bytes make sure the view fills ranges that neither the file nor a descriptor
      // provides, instead of leaving the caller's buffer as it was.
      std::vector<std::uint8_t> buffer(size, 0xEE);
      view->Read(at, buffer.data(), size);
      ASSERT_TRUE(std::equal(buffer.begin(), buffer.end(), copy->bytes.begin() + at))
          << "piece " << piece << " at " << at;
    }
  }
  EXPECT_EQ(image.file->bytes, before) << "the view writes nothing";
  EXPECT_THAT(
      [&] {
        // Both messages are gathered in one string. Each call has its own try block, so Flush is
        // still tried after Write has thrown.
        std::string what;
        try {
          view->Write(0, before.data(), 1);
        } catch (const std::exception& e) {
          what = e.what();
        }
        try {
          view->Flush();
        } catch (const std::exception& e) {
          what += e.what();
        }
        return what;
      }(),
      HasSubstr("Log replay partition is read-only.Log replay partition is read-only."));
}

TEST(VhdxReplayPartition, ReadsUpToTheFilesEndComeFromTheFileAndAZeroLengthReadInsideADescriptorFails) {
  log_image_t image(replay_spec());
  const auto sequence = LoadActiveSequence(image.partition, *image.header);
  CVhdxReplayPartition view(sequence->GetLastFileOffset(), image.partition, sequence);
  std::vector<std::uint8_t> buffer(8192, 0xEE);
  image.file->readBytes = 0;
  // The last two sectors of the file. The log zeroes the second one, yet both are read from the
  // file, and the descriptors are applied over the result.
  view.Read(4 * kMiB - 8192, buffer.data(), 8192);
  EXPECT_EQ(image.file->readBytes, 8192u);
  EXPECT_EQ(buffer[0], file_byte(4 * kMiB - 8192));
  EXPECT_EQ(buffer[4096], 0) << "zeroed by the log";
  image.file->readBytes = 0;
  // One byte further on, the read crosses the file's end: 8191 bytes lie below it and the last one
  // is at 4 MiB, inside the zero run.
  view.Read(4 * kMiB - 8191, buffer.data(), 8192);
  EXPECT_EQ(buffer[0], file_byte(4 * kMiB - 8191)) << "the part below the file's end comes from the file";
  EXPECT_EQ(buffer[8191], 0);
  try {
    // The offset lies 100 bytes inside a logged sector. An empty read there counts as an error and
    // does not quietly do nothing.
    view.Read(2 * kMiB + 100, buffer.data(), 0);
    ADD_FAILURE() << "read";
  } catch (const std::exception& e) {
    EXPECT_THAT(e.what(), HasSubstr("Wrong intersection."));
    EXPECT_THAT(e.what(),
                HasSubstr("Failed to read data from log replay partition. Requested offset: [2097252]. Buffer size: [0]."));
  }
  // The view ends at 6 MiB, so this asks for one byte too many.
  EXPECT_THROW(view.Read(6 * kMiB - 1, buffer.data(), 2), exc::runtime_exc_t);
}

// Logged bytes must be laid over the file's bytes after these have arrived and before the part is
// reported, or the caller would see the old sector.
TEST(VhdxReplayPartition, AsyncReadsCarryTheLogWhenTheirPartIsReported) {
  log_image_t image(replay_spec());
  const auto sequence = LoadActiveSequence(image.partition, *image.header);
  CVhdxReplayPartition view(sequence->GetLastFileOffset(), image.partition, sequence);
  // The file now keeps its completions back until the test runs them, which makes the moment of
  // reporting visible.
  image.file->holdCompletions = true;
  auto parent = std::make_shared<vhdx_test::vhdx_parent_task_t>();
  std::vector<std::uint8_t> inside(4096, 0xEE);
  std::vector<std::uint8_t> beyond(4096, 0xEE);
  auto task = std::make_shared<base::CVhdxDiskAsyncIoTask>(parent, 0, 8192, inside.data());
  view.ReadAsync(2 * kMiB, inside.data(), 4096, task);
  // The range lies past the 4 MiB end of the file and just before the sector logged at 5 MiB. No
  // file read is needed, so nothing is held for it.
  view.ReadAsync(5 * kMiB - 4096, beyond.data(), 4096, task);
  EXPECT_TRUE(std::all_of(beyond.begin(), beyond.end(), [](std::uint8_t b) { return b == 0; }))
      << "served at once, zeroes where no descriptor is";
  // Ends the submitting phase. The parent is still not completed, because the part read from the
  // file has not been reported.
  task->OnAllPartsSubmitted();
  EXPECT_EQ(parent->Completed(), 0);
  auto held = image.file->TakeHeld();
  ASSERT_EQ(held.size(), 1u);
  // Run on another thread, as a real completion may be. The join makes its effects visible to the
  // checks that follow.
  std::thread(held[0]).join();
  held.clear();
  EXPECT_EQ(parent->Completed(), 1);
  EXPECT_TRUE(std::all_of(inside.begin(), inside.end(), [](std::uint8_t b) { return b == 0xA2; }));
}

// Notes how many flushes came before each write of a header copy.
class ordered_file_t : public vhdx_test::mem_file_t {
 public:
  using mem_file_t::mem_file_t;
  // Looks for writes that start exactly at one of the two header copies and records the flush
  // count before passing them on, so a test can prove that data was flushed ahead of the header.
  std::int32_t WriteAt(std::uint64_t offset, const void* buffer, std::int32_t length) override {
    if (offset == 65536 || offset == 131072) flushesBeforeHeaderWrites.push_back(flushes);
    return mem_file_t::WriteAt(offset, buffer, length);
  }
  // One element for each header write, in the order of the writes.
  std::vector<int> flushesBeforeHeaderWrites;
};

// The image's bytes in a file object that notes the order of header writes and flushes.
struct reopened_t {
  // Declared ahead of the partition, because members are initialized in this order and the
  // partition is built on the file.
  std::shared_ptr<ordered_file_t> file;
  std::shared_ptr<base::CVhdxFilePartition> partition;
  region::header_ptr_t header;

  reopened_t(const std::vector<std::uint8_t>& bytes, bool readOnly)
      : file(std::make_shared<ordered_file_t>(bytes)), partition(std::make_shared<base::CVhdxFilePartition>(file)) {
    header = region::CVhdxHeader::Load(partition, readOnly);
    // Whatever loading the header wrote is forgotten here, so the records hold just what the code
    // under test does afterwards.
    file->writeSizes.clear();
    file->flushesBeforeHeaderWrites.clear();
  }
};

// The log GUID takes bytes 48 to 63 of a header copy. It is read from the raw bytes, so it shows
// what was stored and not what a header object remembers.
vhdx_guid_t log_guid_of_copy(const std::vector<std::uint8_t>& bytes, std::size_t copy) {
  return vhdx_guid_t::FromBytes(bytes.data() + copy + 48);
}

// With no log GUID there is nothing to replay and both partitions are the file itself. With one,
// both are the same replay view, and the file stays as it was.
TEST(VhdxLogObject, AReadOnlyOpenWritesNothingAndShowsTheLoggedSectorsThroughBothPartitions) {
  {
    log_image_t image(log_spec({}));
    auto bytes = image.file->bytes;
    for (std::size_t copy : {65536, 131072}) {
      // A zero log GUID marks the log as empty, and the copy is sealed again afterwards because
      // its checksum covers these bytes.
      std::fill(bytes.begin() + copy + 48, bytes.begin() + copy + 64, 0);
      vhdx_test::seal(bytes, copy, 4096, 4);
    }
    reopened_t open(bytes, true);
    const auto log = region::CVhdxLog::Load(open.partition, open.header, true);
    EXPECT_EQ(log->GetDirectPartition(), open.partition);
    EXPECT_EQ(log->GetLoggedPartition(), open.partition);
    EXPECT_EQ(log->GetWriter(), nullptr);
    EXPECT_TRUE(open.file->writeSizes.empty());
  }
  log_image_t image(replay_spec());
  reopened_t open(image.file->bytes, true);
  const auto log = region::CVhdxLog::Load(open.partition, open.header, true);
  EXPECT_EQ(log->GetWriter(), nullptr);
  EXPECT_EQ(log->GetDirectPartition(), log->GetLoggedPartition());
  EXPECT_NE(std::dynamic_pointer_cast<CVhdxReplayPartition>(log->GetLoggedPartition()), nullptr);
  std::vector<std::uint8_t> sector(4096);
  log->GetLoggedPartition()->Read(5 * kMiB, sector.data(), 4096);
  // The file is still 4 MiB long, so this byte can come from nowhere but the log.
  EXPECT_EQ(sector[0], 0xA5) << "past the file's end, from the log";
  log->GetDirectPartition()->Read(2 * kMiB, sector.data(), 4096);
  EXPECT_EQ(sector[4095], 0xA2);
  EXPECT_TRUE(open.file->writeSizes.empty());
  EXPECT_EQ(open.file->bytes, image.file->bytes);
  EXPECT_EQ(open.file->flushes, 0);
}

// The order matters: if the headers dropped the log GUID before the replayed sectors were on disk,
// a crash in between would lose both the log and the data.
TEST(VhdxLogObject, AWritableOpenReplaysIntoTheFileFlushesAndThenResetsTheLog) {
  log_image_t image(replay_spec());
  reopened_t open(image.file->bytes, false);
  const auto log = region::CVhdxLog::Load(open.partition, open.header, false);
  // A reference, so the checks see the file as the load left it.
  const auto& bytes = open.file->bytes;
  ASSERT_EQ(bytes.size(), 6 * kMiB) << "extended to the last file offset";
  EXPECT_EQ(bytes[2 * kMiB], 0xA2);
  EXPECT_EQ(bytes[2 * kMiB + 8192], 0);
  EXPECT_EQ(bytes[3 * kMiB + 4096], 0xA4);
  EXPECT_EQ(bytes[5 * kMiB + 4095], 0xA5);
  EXPECT_EQ(bytes[4 * kMiB - 1], 0);
  EXPECT_EQ(bytes[3 * kMiB], file_byte(3 * kMiB)) << "untouched";
  for (std::size_t copy : {65536, 131072}) EXPECT_TRUE(log_guid_of_copy(bytes, copy).IsZero()) << copy;
  // One write for each header copy, both made while resetting the log.
  ASSERT_EQ(open.file->flushesBeforeHeaderWrites.size(), 2u);
  EXPECT_GE(open.file->flushesBeforeHeaderWrites[0], 1) << "the replayed sectors reach the disk first";
  // Unlike in a read-only open, the two partitions differ: direct access goes to the file, while
  // logged access collects changes for the writer.
  EXPECT_EQ(log->GetDirectPartition(), open.partition);
  EXPECT_NE(std::dynamic_pointer_cast<log::CVhdxTransactedPartition>(log->GetLoggedPartition()), nullptr);
  ASSERT_NE(log->GetWriter(), nullptr);

  // A file already as long as the last file offset is not extended.
  log_image_t shorter(log_spec({entry(0, 1, {data(2 * kMiB, 0x5C)}, "\"flushed\": 4194304, \"last\": 4194304")}));
  reopened_t second(shorter.file->bytes, false);
  region::CVhdxLog::Load(second.partition, second.header, false);
  EXPECT_EQ(second.file->bytes.size(), 4 * kMiB);
  EXPECT_EQ(second.file->bytes[2 * kMiB], 0x5C);
}

// The header names a log GUID, but the log holds an entry of another one. The open has to fail and
// leave the file as evidence, without resetting the log or writing a new one.
TEST(VhdxLogObject, AWritableOpenWithoutTheActiveSequenceFailsWritingNothing) {
  log_image_t image(log_spec({entry(0, 1, {data(2 * kMiB, 0x11)}, "\"guid\": \"" + std::string(kOtherGuid) + "\"")}));
  reopened_t open(image.file->bytes, false);
  const auto before = open.file->bytes;
  try {
    region::CVhdxLog::Load(open.partition, open.header, false);
    ADD_FAILURE() << "loaded";
  } catch (const std::exception& e) {
    EXPECT_THAT(e.what(), HasSubstr("No active sequence was found."));
    EXPECT_THAT(e.what(), HasSubstr("Failed to load VHDX log."));
  }
  EXPECT_TRUE(open.file->writeSizes.empty());
  EXPECT_EQ(open.file->bytes, before);
}

// The header may point to the new place only once the copied log is on disk, so a flush has to
// fall between the copy and the first header write.
TEST(VhdxLogObject, RelocatingTheLogCopiesItFlushesAndThenRecordsTheNewOffset) {
  log_image_t image(log_spec({}));
  auto bytes = image.file->bytes;
  for (std::size_t copy : {65536, 131072}) {
    std::fill(bytes.begin() + copy + 48, bytes.begin() + copy + 64, 0);
    vhdx_test::seal(bytes, copy, 4096, 4);
  }
  reopened_t open(bytes, false);
  const auto log = region::CVhdxLog::Load(open.partition, open.header, false);
  // Taken after the load, so it holds whatever the open itself left in the log.
  const std::vector<std::uint8_t> region(open.file->bytes.begin() + kMiB, open.file->bytes.begin() + 2 * kMiB);
  open.file->flushesBeforeHeaderWrites.clear();
  // The open may already have flushed, so the later check compares with this count and not with
  // zero.
  const int flushes = open.file->flushes;
  log->GetLogPartition()->Relocate(3 * kMiB);
  EXPECT_TRUE(std::equal(region.begin(), region.end(), open.file->bytes.begin() + 3 * kMiB));
  ASSERT_EQ(open.file->flushesBeforeHeaderWrites.size(), 2u);
  EXPECT_GT(open.file->flushesBeforeHeaderWrites[0], flushes);
  for (std::size_t copy : {65536, 131072}) EXPECT_EQ(vhdx_test::get64(open.file->bytes, copy + 72), 3 * kMiB);
  // A new file object over the same bytes shows that the offset was stored and not just changed in
  // memory.
  auto reread = std::make_shared<base::CVhdxFilePartition>(std::make_shared<vhdx_test::mem_file_t>(open.file->bytes));
  EXPECT_EQ(region::CVhdxHeader::Load(reread, true)->GetLogOffset(), 3 * kMiB);
  // The writer follows the log to its new place.
  log->GetWriter()->InitializeNewLog(std::make_shared<region::CVhdxStorageAllocator::CLastFileOffsetHolder>());
  // The writer was made before the move, so finding its entry at 3 MiB shows that it writes
  // through the log partition and keeps no offset of its own.
  EXPECT_EQ(vhdx_test::get32(open.file->bytes, 3 * kMiB), log_layout::kEntrySignature);
}

}  // namespace vhdx_log_test
