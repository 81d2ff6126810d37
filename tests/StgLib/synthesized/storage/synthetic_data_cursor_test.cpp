// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "StgLib/stglib/shared/util/meta_crc.h"
#include "StgLib/stglib/synthesized/storage/runtime_metadata.h"
#include "StgLib/stglib/synthesized/storage/synthetic_data_cursor.h"
#include "tests/StgLib/synthesized/storage/synthesized_test_support.h"
#include "tests/support/exception_text.h"

namespace stglib::synthesized::storage {
namespace synthetic_data_cursor_test {

using stgtest::memory_stg_file_t;

// Counts the reads that reach the file.
class counting_file_t : public memory_stg_file_t {
 public:
  using memory_stg_file_t::memory_stg_file_t;
  void Read(std::uint64_t offset, void* buffer, std::uint64_t size) override {
    // Counted before the base class reads, so a read that throws is counted as well.
    ++reads;
    memory_stg_file_t::Read(offset, buffer, size);
  }
  int reads = 0;
};

// A page's entries as builder JSON: n entries of length 1 at virtual offsets first, first + 2, ...
std::string entries_json(std::uint64_t first, std::uint64_t n, std::uint32_t fileId) {
  // Each entry is virtual offset, length, file id and source offset. For first 8192, n 3 and file
  // 1 the entries are [8192,1,1,1000], [8194,1,1,1001] and [8196,1,1,1002], with one uncovered
  // byte between neighbours.
  std::string json = "[";
  for (std::uint64_t i = 0; i < n; ++i) {
    if (i != 0) json += ",";
    json += "[" + std::to_string(first + 2 * i) + ",1," + std::to_string(fileId) + "," + std::to_string(1000 + i) + "]";
  }
  return json + "]";
}

// Two pages at 4096 and 4096 + 131072: the first full (4096 entries from 0), the second with
// three entries from 8192 of file 1.
struct two_pages_t {
  std::shared_ptr<counting_file_t> file;
  std::shared_ptr<CSyntheticDataMeta> meta = std::make_shared<CSyntheticDataMeta>();

  two_pages_t() {
    const std::string pages = synthtest::build(R"([{"page": )" + entries_json(0, 4096, 0) + R"(}, {"page": )" +
                                               entries_json(8192, 3, 1) + "}]");
    // The file must exist before crc_of runs, since that reads the page bytes back from it. The
    // 4096 zero bytes in front put page i at 4096 + i * 131072.
    file = std::make_shared<counting_file_t>(std::string(4096, '\0') + pages);
    // File offset, entry count, virtual start, exclusive virtual end, CRC. The last entries end at
    // 8191 and 8197, so both declared ranges, up to 8192 and 8200, reach a little past their
    // entries.
    meta->AppendPage(4096, 4096, 0, 8192, crc_of(0));
    meta->AppendPage(4096 + kSyntheticPageSize, 3, 8192, 8200, crc_of(1));
  }
  std::uint32_t crc_of(int page) const {
    // The CRC covers the full page size, unused space after the last entry included. The second
    // page has just three entries, yet a change in its last byte is still detected.
    const std::string bytes = file->bytes.substr(4096 + page * kSyntheticPageSize, kSyntheticPageSize);
    return tstg::CalcCrc32(bytes.data(), bytes.size());
  }
};

TEST(SynthesizedPageLayout, PagesAreTheBuildersBytes) {
  const std::string page = synthtest::build(R"([{"page": [[16, 32, 3, 4096]]}])");
  // A page has a fixed size however few entries it holds; the record's entry count tells the
  // loader how many to take.
  ASSERT_EQ(page.size(), kSyntheticPageSize);
  auto file = std::make_shared<memory_stg_file_t>(page);
  CSyntheticPagesLoader loader(file);
  const auto cursor = loader.LoadPage(SSyntheticPageRecord{0, 1, tstg::CalcCrc32(page.data(), page.size()), 0, 64});
  const SSyntheticDataEntry& entry = cursor->GetEntry();
  EXPECT_EQ(entry.virtualOffset, 16u);
  EXPECT_EQ(entry.length, 32u);
  EXPECT_EQ(entry.fileId, 3u);
  EXPECT_EQ(entry.sourceOffset, 4096u);
}

// Goes through 4096 entries and then 3 more without the caller noticing the page change.
TEST(SynthesizedSequentialCursor, WalksEveryEntryPageAfterPage) {
  two_pages_t pages;
  auto cursor = pages.meta->CreateCursor(pages.file);
  std::uint64_t count = 0;
  std::uint64_t expected = 0;
  while (!cursor->IsEnd()) {
    EXPECT_EQ(cursor->GetAreaStart(), expected);
    EXPECT_EQ(cursor->GetAreaEnd(), expected + 1);
    ++count;
    if (count == 4096)
      expected = 8192;
    else
      expected += 2;
    // The first entry of the second page: the file id and source offset must come from the new
    // page, not from the one just left.
    if (count == 4097) {
      EXPECT_EQ(cursor->GetFileId(), 1u);
      EXPECT_EQ(cursor->GetSourceOffset(8192), 1000u);
      EXPECT_EQ(testsupport::first_msg_of([&] { cursor->GetSourceOffset(8191); }),
                "Requested synthetic data offset is less than area offset.");
    }
    cursor->MoveNext();
  }
  EXPECT_EQ(count, 4099u);
  // One read for each page, although 4099 entries were visited.
  EXPECT_EQ(pages.file->reads, 2);
  // Moving past the end is harmless here and the cursor stays at its end, unlike the real data
  // cursor, which throws.
  cursor->MoveNext();
  EXPECT_TRUE(cursor->IsEnd());

  auto none = std::make_shared<CSyntheticDataMeta>()->CreateCursor(pages.file);
  EXPECT_TRUE(none->IsEnd());
}

TEST(SynthesizedSequentialCursor, AFailedPageLoadLeavesTheCursorToRetry) {
  two_pages_t pages;
  auto cursor = pages.meta->CreateCursor(pages.file);
  // From entry 0, 4095 moves reach the last entry of the first page, at 8190. The next move is the
  // one that must load the second page.
  for (int i = 0; i < 4095; ++i) cursor->MoveNext();
  const std::uint64_t second = 4096 + kSyntheticPageSize;
  // Flips one bit in the second page's unused tail; the same XOR below restores it.
  pages.file->bytes[second + kSyntheticPageSize - 1] ^= 1;
  const std::string text = testsupport::what_of([&] { cursor->MoveNext(); });
  EXPECT_EQ(text.substr(0, text.find('\n')),
            "Synthetic storage data page is corrupt. Declared and actual CRC are different. Offset: " +
                std::to_string(second));
  EXPECT_NE(text.find("Failed to read synthetic data page from offset [" + std::to_string(second) + "]."),
            std::string::npos);
  // The cursor changes its position only after the new page has loaded, so it still stands on 8190
  // and a later MoveNext can try again.
  EXPECT_EQ(cursor->GetAreaStart(), 8190u);
  pages.file->bytes[second + kSyntheticPageSize - 1] ^= 1;
  cursor->MoveNext();
  EXPECT_EQ(cursor->GetAreaStart(), 8192u);
}

TEST(SynthesizedRandAccessCursor, FindsEntriesOnlyAtTheirStartAndReloadsOnlyForAnotherPage) {
  two_pages_t pages;
  auto cursor = pages.meta->CreateRandAccessCursor(pages.file);
  // Entries lie two apart, so offset 10 is entry 5, with source offset 1000 + 5.
  EXPECT_TRUE(cursor->Seek(10, 1));
  EXPECT_EQ(cursor->GetSourceOffset(10), 1005u);
  EXPECT_EQ(cursor->GetFileId(), 0u);
  // This entry is in the page already held, so the read count stays at 1.
  EXPECT_TRUE(cursor->Seek(8190, 1));
  EXPECT_EQ(pages.file->reads, 1);
  // A size beyond the entry gives false, not an exception as an oversized area does for real data.
  // Neither failed search reads the file again.
  EXPECT_FALSE(cursor->Seek(10, 2));  // longer than the entry
  EXPECT_FALSE(cursor->Seek(11, 1));  // not an entry's start
  EXPECT_EQ(pages.file->reads, 1);
  // The second entry of the other page, which takes the second read.
  EXPECT_TRUE(cursor->Seek(8194, 1));
  EXPECT_EQ(cursor->GetSourceOffset(8194), 1001u);
  EXPECT_EQ(cursor->GetFileId(), 1u);
  EXPECT_EQ(pages.file->reads, 2);
  EXPECT_FALSE(cursor->Seek(8200, 1));  // beyond every page's range
  // 2^64 - 1 plus 2 wraps round to 1; the wrapped end must not make the range look like one near
  // the start.
  EXPECT_FALSE(cursor->Seek(~std::uint64_t{0}, 2));

  auto none = std::make_shared<CSyntheticDataMeta>()->CreateRandAccessCursor(pages.file);
  EXPECT_FALSE(none->Seek(0, 1));
  EXPECT_EQ(testsupport::first_msg_of([&] { none->GetSourceOffset(0); }), "Synthetic data cursor is not on an entry.");
}

TEST(SynthesizedPagesLoader, DamagedPageRecordsAreRefused) {
  two_pages_t pages;
  CSyntheticPagesLoader loader(pages.file);
  const SSyntheticPageRecord good = pages.meta->GetPages()[1];
  struct case_t {
    const char* name;
    SSyntheticPageRecord record;
    std::string error;
  };
  // Each bad record is a copy of the valid second page's record with one field changed, so the
  // expected refusal can have no other cause.
  SSyntheticPageRecord empty = good;
  empty.entriesCount = 0;
  SSyntheticPageRecord tooMany = good;
  tooMany.entriesCount = 4097;
  SSyntheticPageRecord wrongCrc = good;
  wrongCrc.crc ^= 1;
  SSyntheticPageRecord pastEnd = good;
  // Adding the page size to this offset would wrap past 2^64. The wording of the cause is left
  // open for this case, and the outer message with the page's offset is still required.
  pastEnd.fileOffset = ~std::uint64_t{0} - 10;
  const case_t cases[] = {
      {"empty", empty, "Empty synthetic data page."},
      {"too many", tooMany, "Synthetic data page record declares [4097] entries; a page holds at most 4096."},
      {"crc", wrongCrc,
       "Synthetic storage data page is corrupt. Declared and actual CRC are different. Offset: " +
           std::to_string(good.fileOffset)},
      {"past the file", pastEnd, ""},
  };
  for (const case_t& c : cases) {
    const std::string text = testsupport::what_of([&] { loader.LoadPage(c.record); });
    if (!c.error.empty()) {
      EXPECT_EQ(text.substr(0, text.find('\n')), c.error) << c.name;
    }
    EXPECT_NE(
        text.find("Failed to read synthetic data page from offset [" + std::to_string(c.record.fileOffset) + "]."),
        std::string::npos)
        << c.name << ": " << text;
  }

  // An entry whose range runs past the address space.
  const std::string page = synthtest::build(R"([{"page": [[18446744073709551615, 2, 0, 0]]}])");
  auto file = std::make_shared<memory_stg_file_t>(page);
  const std::string text = testsupport::first_msg_of([&] {
    // The CRC is taken from the damaged page itself, so the checksum matches and the check of the
    // entry's own range has to refuse it: 2^64 - 1 plus length 2 wraps to 1.
    CSyntheticPagesLoader(file).LoadPage(SSyntheticPageRecord{0, 1, tstg::CalcCrc32(page.data(), page.size()), 0, 0});
  });
  // rfind with position 0 can match only at the start, so this tests a prefix and leaves the rest
  // of the message open.
  EXPECT_EQ(text.rfind("Synthetic data page at offset [0] is corrupt: entry [0]", 0), 0u) << text;
}

}  // namespace synthetic_data_cursor_test
}  // namespace stglib::synthesized::storage
