// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/internal/meta/bankcache/slot_helpers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "StgLib/stglib/shared/util/meta_dump.h"
#include "StgLib/stglib/tstg/internal/meta/bankcache/bank_status_change_sink.h"
#include "StgLib/stglib/tstg/internal/meta/bankcache/controlled_bank_changes.h"
#include "StgLib/stglib/tstg/internal/meta/records/slot_hdr.h"
#include "tests/StgLib/tstg/internal/meta/banks/bank_test_support.h"
#include "tests/StgLib/tstg/internal/meta/meta_test_support.h"
#include "tests/support/exception_text.h"

namespace stglib::tstg {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;

// A fresh header already holds a default snapshot of version 0, unlike the parsed one below.
std::shared_ptr<CSlotHdrRw> new_header(std::int32_t slotFormat) {
  return std::make_shared<CSlotHdrRw>(std::make_shared<CSlotHdr>(slotFormat));
}

// A header parsed from the builder's bytes, holding no snapshot.
std::shared_ptr<CSlotHdrRw> header_without_snapshot() {
  const std::string bytes =
      metatest::build(R"([{"slot": {"format": 9, "contains": 0, "snapshot": [0,0,0,0,0,0,0,0,0,0,0,0,0,0]}}])");
  return CSlotHdrRw::Parse(9, bytes.data(), bytes.size());
}

// The defaults are filled in first, so that snapshots made here differ only in their version.
SMetaSnapshot snapshot_of(std::uint64_t version) {
  SMetaSnapshot snapshot;
  snapshot.InitDefault();
  snapshot.version = version;
  return snapshot;
}

TEST(SlotSnapshotStateTest, ASnapshotMustBeValidatedBeforeUse) {
  CSlotSnapshotState state(new_header(9));
  ASSERT_TRUE(state.HasSnapshot());
  EXPECT_EQ(std::uint64_t{state.GetSnapshot().version}, 0u);
  // Having a snapshot is not enough: GetSnapshot gives it out, but GetValidatedSnapshot throws
  // until it is validated.
  EXPECT_EQ(testsupport::first_msg_of([&] { state.GetValidatedSnapshot(); }), "Slot's snapshot was not validated yet.");
  // SetSnapshot also marks the snapshot as validated, so no separate SetValidated call is needed.
  state.SetSnapshot(snapshot_of(7));
  EXPECT_EQ(std::uint64_t{state.GetValidatedSnapshot().version}, 7u);

  CSlotSnapshotState empty(header_without_snapshot());
  EXPECT_FALSE(empty.HasSnapshot());
  EXPECT_EQ(testsupport::first_msg_of([&] { empty.GetSnapshot(); }), "Slot does not contains metadata snapshot.");
  // Absence is reported ahead of missing validation, so the caller sees the more basic reason.
  EXPECT_EQ(testsupport::first_msg_of([&] { empty.GetValidatedSnapshot(); }),
            "Slot does not contains metadata snapshot.");
}

TEST(SlotSnapshotStateTest, SameOrPreviousNeedsAValidatedSnapshotOfThatVersionOrTheOneBefore) {
  CSlotSnapshotState state(new_header(5));
  state.SetSnapshot(snapshot_of(10));
  // The argument is the later side of the comparison. A state at version 10 matches 10 (same) and
  // 11 (state is the one before), but neither 12, which is two ahead, nor 9, which is older.
  EXPECT_TRUE(state.IsSameOrPreviousOf(snapshot_of(10)));
  EXPECT_TRUE(state.IsSameOrPreviousOf(snapshot_of(11)));
  EXPECT_FALSE(state.IsSameOrPreviousOf(snapshot_of(12)));
  EXPECT_FALSE(state.IsSameOrPreviousOf(snapshot_of(9)));
  // The version still matches here, so the result turns on the validation flag alone.
  state.SetValidated(false);
  EXPECT_FALSE(state.IsSameOrPreviousOf(snapshot_of(10)));
  CSlotSnapshotState empty(header_without_snapshot());
  // Setting the flag by hand on a header without a snapshot must not produce a match, not even
  // with version 0.
  empty.SetValidated(true);
  EXPECT_FALSE(empty.IsSameOrPreviousOf(snapshot_of(0)));
}

TEST(SlotBanksCollectionTest, CountsBanksToAllocateAgainstTheCapacity) {
  // Each pair is a slot format and the number of banks its header can hold.
  for (const auto& [format, capacity] :
       std::vector<std::pair<std::int32_t, std::int32_t>>{{0, 248}, {5, 32512}, {9, 32512}}) {
    CSlotBanksCollection banks(new_header(format));
    banks.AddBank(4096, 100);
    banks.AddBank(8192, 100);
    // The argument is the total number of banks wanted, and the result is how many are missing.
    // With two present, 2 gives 0, 5 gives 3, and 1 gives 0 instead of wrapping below zero in the
    // unsigned result.
    EXPECT_EQ(banks.GetBanksToAllocate(2), 0u);
    EXPECT_EQ(banks.GetBanksToAllocate(1), 0u);
    EXPECT_EQ(banks.GetBanksToAllocate(5), 3u);
    EXPECT_EQ(banks.GetBanksToAllocate(capacity), static_cast<std::uint64_t>(capacity - 2));
    // The capacity itself is still accepted, and one more is refused, such as 249 for format 0.
    // The init capture turns the structured binding into an ordinary variable, which some
    // compilers need before a lambda can use it.
    EXPECT_EQ(testsupport::what_of([&, capacity = capacity] { banks.GetBanksToAllocate(capacity + 1); }),
              "The specified number of memory banks (" + std::to_string(capacity + 1) +
                  ") exceeds the storage banks limit (" + std::to_string(capacity) +
                  ").\n--tr:Cannot calculate number of storage banks should be allocated.");
  }
}

TEST(SlotBanksCollectionTest, EntriesBeyondTheAllocatedCountAreRefused) {
  const auto header = new_header(9);
  CSlotBanksCollection banks(header);
  banks.AddBank(4096, 100);
  // UpdateBank replaces the size and the checksum but leaves the offset from AddBank, so the entry
  // stays at 4096 while its size goes from 100 to 200.
  banks.UpdateBank(0, 200, 0xABCD);
  const SSlotBankEntry& entry = banks.GetBankEntry(0);
  EXPECT_EQ(std::uint64_t{entry.offset}, 4096u);
  EXPECT_EQ(std::uint32_t{entry.size}, 200u);
  EXPECT_EQ(std::uint32_t{entry.crc}, 0xABCDu);
  // Indexes count from zero, so with one bank allocated index 1 is already out of range.
  EXPECT_EQ(testsupport::what_of([&] { banks.GetBankEntry(1); }),
            "Bank index (1) exceeds number of allocated storage banks (1)\n"
            "--tr:Failed to retrieve storage bank descriptor: [1]");
  EXPECT_EQ(testsupport::what_of([&] { banks.UpdateBank(1, 5, 5); }),
            "Bank index (1) exceeds number of allocated storage banks (1)\n--tr:Failed to update storage bank's CRC.");
  // The entry is read through the header itself, because the collection would refuse index 1 and
  // hide a stray write.
  EXPECT_EQ(std::uint32_t{header->GetHdr()->GetBankEntry(1).size}, 0u) << "the refused update changed nothing";
  EXPECT_EQ(banks.GetAllocatedCount(), 1u);
  EXPECT_EQ(banks.GetBankTable().used, 1u);
}

TEST(SlotBanksCollectionTest, AFullCollectionRefusesAnotherBank) {
  CSlotBanksCollection banks(new_header(0));
  // Fills format 0 to its capacity of 248, so the next AddBank has no entry left to use.
  for (std::uint64_t i = 0; i < 248; ++i) banks.AddBank(i * 4096, 1);
  EXPECT_EQ(testsupport::what_of([&] { banks.AddBank(999, 1); }),
            "The storage banks collection is full (248 banks already in collection).\n"
            "--tr:Cannot add storage bank to the banks collection. Bank offset: [999]");
  EXPECT_EQ(banks.GetAllocatedCount(), 248u);
}

TEST(SlotHeaderLocationTest, SavesTheSerialisedHeaderAtItsOffset) {
  const auto header = new_header(0);
  // An entry is added so that the saved bytes differ from those of an untouched header.
  header->GetHdr()->AddBank(8192, 4198400);
  auto file = std::make_shared<banktest::recording_file_t>();
  CSlotHeaderLocation location(header, 4096, file);
  EXPECT_EQ(location.GetSlotSize(), 4096u);
  location.Save();
  ASSERT_EQ(file->writes.size(), 1u);
  EXPECT_EQ(file->writes[0].offset, 4096u);
  const auto expected = CSlotHdrRw::Serialize(*header);
  // The recorded image is indexed by file offset, so the header is looked for at 4096, where the
  // location was told to put it.
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), file->image.begin() + 4096));
  // The slot size follows the header's format: one page of 4096 bytes for format 0, and 128 such
  // pages for format 9.
  EXPECT_EQ(CSlotHeaderLocation(new_header(9), 0, file).GetSlotSize(), 524288u);

  // The file's own error must come through with the slot's offset added on a line after it.
  file->failWrites = true;
  EXPECT_EQ(testsupport::what_of([&] { location.Save(); }),
            "disk full\n--tr:Failed to save header of the metadata slot. Storage offset: [4096]");
}

TEST(SlotHeaderLocationTest, DumpStartsWithTheLocation) {
  // Dumping needs no file, so a null one is enough here.
  CSlotHeaderLocation location(new_header(5), 12288, nullptr);
  std::ostringstream out;
  location.Dump(CDumpIndent(1), out);
  std::ostringstream header;
  // The rest of the output is compared with the header's own dump at the same indent, so this test
  // does not depend on the header's text.
  new_header(5)->GetHdr()->Dump(CDumpIndent(1), header);
  EXPECT_EQ(out.str(), "    Location: 12288\n" + header.str());
}

// Records what the change set reports.
class recording_sink_t : public IBankStatusChangeSink {
 public:
  void OnBankChanged(std::uint64_t id, std::int32_t page) override { changed.push_back({id, page}); }
  void OnBankCleared(std::uint64_t id) override { cleared.push_back(id); }
  std::vector<std::pair<std::uint64_t, std::int32_t>> changed;
  std::vector<std::uint64_t> cleared;
};

TEST(ControlledBankChangesTest, ReportsEveryPageChangeAndTheClearing) {
  // The test keeps its own pointer to the sink, to read what the change set reported under bank id
  // 42.
  auto sink = std::make_shared<recording_sink_t>();
  CControlledBankChanges changes(42, sink);
  changes.AddChangedPage(3);
  changes.AddChangedPage(3);
  changes.AddChangedPage(1);
  changes.SetHdrPageChanged();
  // The set itself drops the repeated 3 and gives the pages in ascending order, while the sink
  // receives the calls as they were made.
  EXPECT_THAT(changes.GetChangedPages(), ElementsAre(1, 3));
  EXPECT_TRUE(changes.IsPageChanged(3));
  EXPECT_TRUE(changes.IsHdrPageChanged());
  EXPECT_EQ(sink->changed.size(), 3u) << "every call is reported";
  EXPECT_EQ(sink->changed[0], (std::pair<std::uint64_t, std::int32_t>{42, 3}));
  EXPECT_TRUE(sink->cleared.empty()) << "a header change alone is not reported";
  // Clearing empties the set, including the header mark, and tells the sink once with the bank's
  // id.
  changes.Clear();
  EXPECT_TRUE(changes.IsEmpty());
  EXPECT_THAT(sink->cleared, ElementsAre(42u));
}

}  // namespace
}  // namespace stglib::tstg
