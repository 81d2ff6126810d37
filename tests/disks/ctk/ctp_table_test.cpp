// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/ctk/ctp_table.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "disks/ctk/ctk_spec.h"
#include "disks/ctk/hvdisk_tracker_builder.h"
#include "io/cnt/blocks_bit_mask.h"
#include "tests/disks/ctk/ctk_files.h"
#include "tests/disks/ctk/ctk_pictures.h"
#include "tests/logging/log_capture.h"
#include "tests/support/exception_text.h"

namespace ctp_table_test {
namespace {

using namespace disklib::ctk::detail;
using testing::HasSubstr;

constexpr std::uint64_t kMiB = 1 << 20;

// The extra text is pasted in before the closing brace, so it must start with a comma, as in
// ,"sequence":7. Tracked size and index list are independent, which lets a test describe a file
// whose header and entries disagree.
std::string ctp_json(std::uint64_t blockSize, std::uint64_t trackedSize, const std::vector<unsigned>& indices,
                     const std::string& extra = "") {
  return "{\"kind\":\"ctp\",\"block_size\":" + std::to_string(blockSize) +
         ",\"tracked_size\":" + std::to_string(trackedSize) + ",\"indices\":" + ctk_test::json_list(indices) +
         extra + "}";
}

// The generation is the same for each descriptor, and the log check of the first test below relies
// on its text.
ctp_file_desc_t desc(const std::string& path, std::uint16_t initialIndex) {
  disklib::ctk::spec::SCtpFileParams params;
  params.path = path;
  params.generation = "{01234567-89ab-cdef-0123-456789abcdef}";
  params.initialIndex = initialIndex;
  return MakeCtpFileDesc(params);
}

// With initial index 5 the first file gives 100 and the second 00001. The matrix grows from three
// to five blocks before the second is added, and the union is 10001; bit 0 would be lost if
// growing started from an empty mask.
TEST(CtpTable, ALaterFileCoveringMoreBlocksGrowsTheMatrixAndKeepsEarlierBits) {
  testsupport::temp_dir_t dir;
  const auto first = ctk_test::write_ctk_file(dir, "a.ctp", ctp_json(4096, 3 * 4096, {9, 1, 1}));
  const auto second = ctk_test::write_ctk_file(dir, "b.ctp", ctp_json(4096, 5 * 4096, {1, 1, 1, 1, 7}));
  log_capture_t log;
  const auto table = LoadCtpLine({desc(first, 5), desc(second, 5)});
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(ctk_test::bits_of(*table->GetMatrix()), "10001");
  EXPECT_EQ(table->GetMatrix()->GetDataSize(), 5 * 4096u);
  // The table keeps the path of the first file in the line, even after later files have been
  // added.
  EXPECT_EQ(table->GetPath(), first);
  EXPECT_THAT(log.text(), HasSubstr("Resizing CTP matrix. Old size: '12288'. New size: '10'."));
  EXPECT_THAT(log.text(), HasSubstr("Generation: '{01234567-89ab-cdef-0123-456789abcdef}'"));
}

// A block is changed when its index is equal to or above the initial index. For 300 the entries 0,
// 1 and 299 stay clear while 300 and 65535 are set, giving 00011.
TEST(CtpTable, TheInitialIndexIsTheFirstIndexThatCountsAsAChange) {
  struct case_t {
    std::uint16_t initial;
    std::string bits;
  };
  // The two ends of the 16-bit range are included: 0 makes even an index of 0 count, and 65535 is
  // still reached by an equal entry.
  const case_t cases[] = {{0, "11111"}, {1, "01111"}, {300, "00011"}, {65535, "00001"}};
  testsupport::temp_dir_t dir;
  // Five entries over a tracked size of four blocks: the file's count wins.
  const auto path = ctk_test::write_ctk_file(dir, "a.ctp", ctp_json(512, 4 * 512, {0, 1, 299, 300, 65535}));
  for (const case_t& c : cases) {
    const auto table = LoadCtpLine({desc(path, c.initial)});
    EXPECT_EQ(ctk_test::bits_of(*table->GetMatrix()), c.bits) << "initial index " << c.initial;
  }
}

// Initial index 0 would count whatever entry was there, so clear bits prove that blocks without an
// entry are not treated as changed. The mask's length then comes from the tracked size alone.
TEST(CtpTable, AFileOfAHeaderAloneSetsNothing) {
  testsupport::temp_dir_t dir;
  const auto path = ctk_test::write_ctk_file(dir, "a.ctp", ctp_json(512, 2 * 512, {}));
  EXPECT_EQ(ctk_test::bits_of(*LoadCtpLine({desc(path, 0)})->GetMatrix()), "00");
  // As large a tracked file as a header alone may claim.
  const std::uint64_t blocks = ctp_layout::kMaxUnbackedBlocks;
  const auto large = ctk_test::write_ctk_file(dir, "b.ctp", ctp_json(512, blocks * 512, {}));
  const auto matrix = LoadCtpLine({desc(large, 0)})->GetMatrix();
  EXPECT_EQ(matrix->GetBitsCount(), blocks);
  // FindFirst returns the bit count when it finds no such bit, so this checks the whole mask
  // without drawing it as a string.
  EXPECT_EQ(matrix->FindFirst(0, true), blocks);
}

// Descriptors keep the order of the paths, which matters because the first of two files with equal
// sequences wins.
std::uint64_t latest_of(const std::vector<std::string>& paths) {
  std::vector<ctp_file_desc_t> files;
  for (const auto& path : paths) files.push_back(desc(path, 0));
  return GetLatestTrackedSize(files);
}

// Within a key the highest sequence decides, not the largest size: a9 with 5000 bytes replaces a7
// with 9000 in either order. With b1 added under another key the answer is 6000, which is neither
// the superseded 9000 nor the sum of 11000.
TEST(CtpTable, LatestTrackedSizeIsTakenFromTheNewestFileOfEachKey) {
  testsupport::temp_dir_t dir;
  const std::string keyA = ",\"key\":\"" + std::string(32, 'a') + "\"";
  const std::string keyB = ",\"key\":\"" + std::string(32, 'b') + "\"";
  const auto a7 = ctk_test::write_ctk_file(dir, "a7.ctp", ctp_json(512, 9000, {}, keyA + ",\"sequence\":7"));
  const auto a9 = ctk_test::write_ctk_file(dir, "a9.ctp", ctp_json(512, 5000, {}, keyA + ",\"sequence\":9"));
  const auto a9b = ctk_test::write_ctk_file(dir, "a9b.ctp", ctp_json(512, 8000, {}, keyA + ",\"sequence\":9"));
  const auto b1 = ctk_test::write_ctk_file(dir, "b1.ctp", ctp_json(512, 6000, {}, keyB + ",\"sequence\":1"));
  log_capture_t log;
  EXPECT_EQ(latest_of({a7, a9}), 5000u);
  EXPECT_EQ(latest_of({a9, a7}), 5000u);
  EXPECT_EQ(latest_of({a9, a9b}), 5000u) << "on equal sequences the first stays";
  EXPECT_EQ(latest_of({a7, a9, b1}), 6000u);
  // An empty list is not an error here, whereas LoadCtpLine throws on one.
  EXPECT_EQ(latest_of({}), 0u);
  EXPECT_THAT(log.text(), HasSubstr("Latest size of tracked file: 6000 bytes"));
}

// UpdateMatrix takes the area of the file from fileOffset on for length bytes, finds the changed
// table blocks in it and marks the disk blocks they land on, moved by diskOffset minus fileOffset.
TEST(CtpTable, UpdateMatrixMapsChangedFileBlocksOntoTheDisksBlocks) {
  // Eight CTP blocks of 1 MiB; blocks 1, 2 and 6 changed.
  testsupport::temp_dir_t dir;
  const auto path = ctk_test::write_ctk_file(dir, "a.ctp", ctp_json(kMiB, 8 * kMiB, {0, 5, 5, 0, 0, 0, 5, 0}));
  const auto table = LoadCtpLine({desc(path, 5)});
  struct case_t {
    const char* name;
    std::uint64_t diskBlock, diskSize, diskOffset, fileOffset, length;
    std::string bits;
  };
  const std::string none64(64, '0');
  // Draws 64 blocks, which is 4 MiB in blocks of 64 KiB, with each half-open run [from, to) set.
  const auto bits64 = [&](std::initializer_list<std::pair<int, int>> runs) {
    std::string bits = none64;
    for (const auto& [from, to] : runs) bits.replace(from, to - from, to - from, '1');
    return bits;
  };
  // In the third row the area starts at 192 KiB in the file and ends at 1216 KiB. Its changed part
  // begins at 1024 KiB, which is 832 KiB on the disk and so block 13, and runs to the area's end
  // at block 16. With 4 MiB disk blocks a single changed MiB marks the whole block: file blocks 1
  // and 2 mark block 0, and block 6 marks block 1.
  const case_t cases[] = {
      {"64 KiB blocks, same offsets", 65536, 4 * kMiB, 0, 0, 4 * kMiB, bits64({{16, 48}})},
      {"64 KiB blocks, the file lies 1 MiB into the disk", 65536, 4 * kMiB, kMiB, 0, 3 * kMiB, bits64({{32, 64}})},
      {"64 KiB blocks, an area starting inside a block", 65536, 4 * kMiB, 0, 65536 * 3, kMiB, bits64({{13, 16}})},
      {"4 MiB blocks", 4 * kMiB, 16 * kMiB, 0, 0, 8 * kMiB, "1100"},
      {"4 MiB blocks, file at 4 MiB on the disk", 4 * kMiB, 16 * kMiB, 4 * kMiB, 0, 8 * kMiB, "0110"},
      {"past the table's end counts as changed", 4 * kMiB, 16 * kMiB, 0, 8 * kMiB, 8 * kMiB, "1100"},
      {"an unchanged stretch marks nothing", 4 * kMiB, 16 * kMiB, 0, 3 * kMiB, 3 * kMiB, "0000"},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.name);
    // A new builder for each row keeps marks from one row out of the next.
    auto target = std::make_shared<disklib::ctk::hvdisk_tracker_builder_t>(false, c.diskSize, c.diskBlock);
    // The result is true even for the row that marks nothing, so it does not tell whether a change
    // was found.
    EXPECT_TRUE(table->UpdateMatrix(c.diskOffset, c.fileOffset, c.length, target));
    EXPECT_EQ(ctk_test::bits_of(*target->GetMatrix()), c.bits);
  }
}

TEST(CtpTable, TableRangesAreWholeBlocksMerged) {
  testsupport::temp_dir_t dir;
  // Tracked size 2.5 blocks: the last range still ends at a block boundary.
  const auto path = ctk_test::write_ctk_file(dir, "a.ctp", ctp_json(1000, 2500, {1, 1, 0, 1}));
  const auto ranges = CtpTableToRanges(LoadCtpLine({desc(path, 1)}));
  // Blocks 0 and 1 join into one range and block 3 stands alone. It lies past the tracked 2500
  // bytes but counts, because the file holds four entries.
  const std::vector<util::rangeset_t> expected = {{0, 2000}, {3000, 4000}};
  EXPECT_EQ(*ranges, expected);
  // A null table gives an empty list and not a null pointer, so callers may dereference the
  // result.
  EXPECT_TRUE(CtpTableToRanges(nullptr)->empty());
}

// The same fault surfaces in three ways: LoadCtpLine throws, LoadCtpChangesTable returns null, and
// LoadCtpChangesTableOrNotify returns null and also sends one line to the console.
TEST(CtpTable, ADamagedLineGivesNoTableAndOneConsoleNotice) {
  struct case_t {
    const char* name;
    std::string json;  // empty: no file at all
    std::string reason;
  };
  // The two size rows hit different checks. 2^40 blocks exceed the limit of 2^32, while exactly
  // 2^32 blocks are within it and are refused because no change indices back them; as one bit each
  // they would take 512 MiB.
  const case_t cases[] = {
      {"short header", ctp_json(512, 512, {}, ",\"size\":100"),
       "Failed to load CTP header. Only '100' bytes were read instead of '512'."},
      {"signature", ctp_json(512, 512, {}, ",\"signature\":\"CtpFilx \""), "Invalid signature of the CTP header: '"},
      {"version", ctp_json(512, 512, {}, ",\"version\":2"), "Unexpected version of the CTP file: '2'"},
      {"block size 0", ctp_json(0, 512, {1}), "Block size of a blocks bit mask cannot be zero."},
      {"a matrix too large for memory", ctp_json(1, std::uint64_t{1} << 40, {1}),
       "exceeds the limit of '4294967296' blocks."},
      {"a header alone claiming half a gigabyte of matrix", ctp_json(1, std::uint64_t{1} << 32, {}),
       "' claims a tracked size of '4294967296' bytes ('4294967296' blocks of '1' bytes) but holds '0' change "
       "indices."},
      {"missing file", "", "Failed to open CTP file '"},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::temp_dir_t dir;
    const std::string path = c.json.empty() ? dir / "none.ctp" : ctk_test::write_ctk_file(dir, "a.ctp", c.json);
    // Each row has its own multiplexor, so the single line counted below can come only from this
    // load.
    ctk_test::console_capture_t console(std::make_shared<io::CCoutMultiplexor>());
    log_capture_t log;
    EXPECT_EQ(LoadCtpChangesTableOrNotify({desc(path, 0)}, console.multiplexor()), nullptr);
    const auto lines = console.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], testing::StartsWith(
                              "--asyncNtf:--ct:Unable to use changed block tracking. CTP changes table is not loaded. "));
    EXPECT_THAT(lines[0], HasSubstr(c.reason));
    EXPECT_THAT(log.text(), HasSubstr("Failed to load change block tracking files: "));
    EXPECT_EQ(LoadCtpChangesTable({desc(path, 0)}), nullptr);
  }
  EXPECT_THAT(testsupport::what_of([] { LoadCtpLine({}); }),
              HasSubstr("Failed to create CTPDirtyMatrix. The list of CTP file is empty"));
}

// Block sizes are not converted between files: the first file sets 512, and the second is refused
// with its own path and size in the message. The outer message counts both nodes of the line, not
// just those loaded so far.
TEST(CtpTable, FilesOfAnotherBlockSizeCannotJoinTheLine) {
  testsupport::temp_dir_t dir;
  const auto a = ctk_test::write_ctk_file(dir, "a.ctp", ctp_json(512, 1024, {1, 1}));
  const auto b = ctk_test::write_ctk_file(dir, "b.ctp", ctp_json(4096, 4096, {1}));
  const std::string text = testsupport::what_of([&] { LoadCtpLine({desc(a, 0), desc(b, 0)}); });
  EXPECT_THAT(text, HasSubstr("Failed to modify bitmask. Different block size. CTP File: [" + b + "]. Block size: [4096]"));
  EXPECT_THAT(text, HasSubstr("Failed to initialize CTP Line. Node count: 2."));
}

}  // namespace
}  // namespace ctp_table_test
