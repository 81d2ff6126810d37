// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/metastore.h"

#include <gtest/gtest.h>

#include "StgLib/stglib/shared/util/meta_crc.h"
#include "StgLib/stglib/shared/util/meta_dump.h"
#include "StgLib/stglib/tstg/internal/meta/banks/pages_allocator.h"
#include "StgLib/stglib/tstg/internal/meta/records/slot_hdr.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/meta_blob.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/meta_freezer.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/runtime_store.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/snapshot_slot.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/stg_format.h"
#include "StgLib/stglib/tstg_exceptions.h"
#include "tests/StgLib/tstg/internal/meta/store/metavecs/metastore_test_support.h"

namespace {

using namespace stglib::tstg;
using storetest::fault_stg_file_t;

constexpr std::uint64_t kSlotA = 4096;
// Slot A starts right behind the 4096-byte format page and is 524288 bytes long, so slot B starts
// at 528384.
constexpr std::uint64_t kSlotB = 4096 + 524288;
constexpr std::uint64_t kSlotSize = 524288;

// The items of one generation: a blob per item, each holding its generation
// and index, its root kept in a blob of roots named by the directory root.
std::string meta_item_text(std::uint64_t generation, std::uint64_t index, std::uint64_t size) {
  std::string text = "generation " + std::to_string(generation) + " item " + std::to_string(index) + " ";
  while (text.size() < size) text += static_cast<char>('a' + (text.size() * 13 + generation + index) % 26);
  // Cuts to the exact size in case the text is longer. The smallest size in use is 100, which
  // leaves the generation and index at the start whole.
  return text.substr(0, size);
}

// Sizes run 100, 3100, 6100 up to 21100 and then repeat, so items take between one and six pages.
// Eight items in a row need 25 pages, and 400 items need 1250.
std::uint64_t meta_item_size(std::uint64_t index) { return 100 + (index % 8) * 3000; }

// Rewrites every item of the store to the generation's content and records it.
void write_generation(CRuntimeStore& store, std::uint64_t generation, std::uint64_t items) {
  const auto allocator = store.GetPagesAllocator();
  SDirRootRef* root = store.GetMetaRoots()->GetRootFolderHdrRec();
  std::vector<std::uint64_t> roots;
  // In a new store the directory root names no page yet, so the blob of roots is created here.
  // Later generations find the list there and write to the same blobs again.
  if (root->rootFolderPage == InvalidPageId) {
    root->rootFolderPage = CMetaBlobRW::CreateBlob(allocator);
  } else {
    const auto stored = CMetaBlobRW(root->rootFolderPage, allocator).Read();
    roots.resize(stored->size() / 8);
    std::memcpy(roots.data(), stored->data(), roots.size() * 8);
  }
  while (roots.size() < items) roots.push_back(CMetaBlobRW::CreateBlob(allocator));
  // Roots are added but not removed. With fewer items than before, the surplus roots would stay in
  // the list with their old text, and read_generation would report them, so items must not shrink
  // between generations.
  for (std::uint64_t i = 0; i < items; ++i) {
    const std::string text = meta_item_text(generation, i, meta_item_size(i));
    CMetaBlobRW(roots[i], allocator).Write(text.data(), text.size());
  }
  CMetaBlobRW(root->rootFolderPage, allocator).Write(roots.data(), roots.size() * 8);
  // The tests use childrenCount to hold the generation. It is stored with the metadata itself, so
  // a reopened store tells which generation it holds, and the item texts are then checked against
  // it.
  root->childrenCount = generation;
}

// The generation the store holds; fails when an item does not match it.
std::uint64_t read_generation(CRuntimeStore& store, std::uint64_t& items) {
  const auto allocator = store.GetPagesAllocator();
  const SDirRootRef* root = store.GetMetaRoots()->GetRootFolderHdrRec();
  const std::uint64_t generation = root->childrenCount;
  const auto stored = CMetaBlobRW(root->rootFolderPage, allocator).Read();
  // The item count follows from the size of the root list, at 8 bytes per root. It goes back to
  // the caller, so a test can check that the list and the generation belong together.
  items = stored->size() / 8;
  std::vector<std::uint64_t> roots(items);
  std::memcpy(roots.data(), stored->data(), roots.size() * 8);
  for (std::uint64_t i = 0; i < roots.size(); ++i) {
    const auto data = CMetaBlobRW(roots[i], allocator).Read();
    EXPECT_EQ(std::string(data->begin(), data->end()), meta_item_text(generation, i, meta_item_size(i))) << i;
  }
  return generation;
}

// For callers that don't need the number of items.
std::uint64_t read_generation(CRuntimeStore& store) {
  std::uint64_t items = 0;
  return read_generation(store, items);
}

// A new version 12 storage with the first generation committed.
std::shared_ptr<fault_stg_file_t> new_meta_storage(std::uint64_t items) {
  auto file = std::make_shared<fault_stg_file_t>();
  // pos is handed on from the format page to the slots, so that CMetaStore::Format places them
  // behind it.
  CAllocPos pos;
  const auto page = CStgFormatRW::Format(file, pos, false, "md5", 1048576, 0, 12, util::guid_t());
  const auto format = CStgFormat::Create(*page);
  const auto meta = CMetaStore::Format(format, file, pos);
  write_generation(*meta->GetRuntimeStore(), 1, items);
  meta->Commit(true, "test", nullptr);
  // The format page is marked and stored after the commit, so a file with the mark already holds a
  // full first generation.
  page->SetInitialized(true);
  page->Store();
  return file;
}

// Opens the storage from the bytes of the given file, and later commits write to that same file.
// Tests that open one state several times pass a copy.
std::shared_ptr<CMetaStore> open_store(const std::shared_ptr<fault_stg_file_t>& file, bool delayed) {
  CAllocPos pos;
  const auto format = CStgFormat::Create(*CStgFormatRW::Open(file, pos));
  return CMetaStore::Load(format, file, pos, delayed);
}

void rewrite_slot_crc(fault_stg_file_t& file, std::uint64_t slot) {
  // The checksum is in the first 4 bytes of the slot and covers the rest of the header: 124 bytes
  // of fixed part and 32512 entries of 16 bytes make 520316, less the 4 bytes of the checksum
  // itself. Unused entries are covered too.
  const std::uint64_t covered = 124 + 16 * 32512;
  const std::uint32_t crc = CalcCrc32c(file.bytes.data() + slot + 4, covered - 4);
  std::memcpy(file.bytes.data() + slot, &crc, 4);
}

SSlotBankEntry slot_bank_entry(const fault_stg_file_t& file, std::uint64_t slot, std::uint32_t index) {
  SSlotBankEntry entry;
  // Entries follow the 124-byte fixed part. Entry 0 of slot A is at 4096 + 124 = 4220 in the file.
  std::memcpy(&entry, file.bytes.data() + slot + 124 + 16 * index, sizeof(entry));
  return entry;
}

TEST(MetaStoreTest, FormatPlacesTheSlotsBehindTheFormatPageAndACommitReopensWithEveryItem) {
  const auto file = new_meta_storage(4);
  for (const bool delayed : {false, true}) {
    const auto meta = open_store(file->Copy(), delayed);
    // With both slots sound, they are listed in file order.
    EXPECT_EQ(meta->GetSlots()[0]->GetOffset(), kSlotA);
    EXPECT_EQ(meta->GetSlots()[1]->GetOffset(), kSlotB);
    EXPECT_EQ(meta->GetRuntimeStore()->GetVersion(), 1u);
    EXPECT_EQ(read_generation(*meta->GetRuntimeStore()), 1u);
  }
}

TEST(MetaStoreTest, WithDelayedLoadingAndEqualSlotsOnlyTheFormatPageAndBothHeadersAreRead) {
  const auto file = new_meta_storage(4)->Copy();
  const auto meta = open_store(file, true);
  // Stops the test if the number is off, because the lines below index into the list. Three reads
  // mean that no bank has been touched yet.
  ASSERT_EQ(file->reads.size(), 3u);
  EXPECT_EQ(file->reads[0].offset, 0u);
  EXPECT_EQ(file->reads[0].size, 4096u);
  // Each header only up to its used entries: they fit in its first page.
  EXPECT_EQ(file->reads[1].offset, kSlotA);
  EXPECT_EQ(file->reads[1].size, 4096u);
  EXPECT_EQ(file->reads[2].offset, kSlotB);
  EXPECT_EQ(file->reads[2].size, 4096u);
  // The banks are read on demand at this point, which shows that the short opening still gives a
  // usable store.
  EXPECT_EQ(read_generation(*meta->GetRuntimeStore()), 1u);
}

TEST(MetaStoreTest, AStorageOpenedWithDelayedLoadingCommitsAndReopens) {
  const auto file = new_meta_storage(3)->Copy();
  {
    const auto meta = open_store(file, true);
    // Changes pages of banks that may not have been loaded yet. The commit must still leave both a
    // delayed and a full opening with complete content.
    write_generation(*meta->GetRuntimeStore(), 2, 3);
    meta->Commit(false, "test", nullptr);
  }
  for (const bool delayed : {false, true}) {
    const auto meta = open_store(file->Copy(), delayed);
    EXPECT_EQ(meta->GetRuntimeStore()->GetVersion(), 2u);
    EXPECT_EQ(read_generation(*meta->GetRuntimeStore()), 2u);
  }
}

TEST(MetaStoreTest, AFlippedHeaderOfSlotAOpensFromSlotBAndIsReported) {
  const auto file = new_meta_storage(3)->Copy();
  // Byte 8 lies in the range that the header's checksum covers, so one flipped bit is enough to
  // make the slot invalid.
  file->bytes[kSlotA + 8] ^= 0x01;
  for (const bool delayed : {false, true}) {
    const auto meta = open_store(file->Copy(), delayed);
    EXPECT_EQ(read_generation(*meta->GetRuntimeStore()), 1u);
    std::vector<std::string> problems;
    meta->CheckSlots(problems);
    // The list must hold this one entry: slot A is reported, and slot B adds nothing.
    EXPECT_EQ(problems, std::vector<std::string>{"Metadata slot is corrupted."});
  }
}

TEST(MetaStoreTest, AHeaderUsingMoreBanksThanItsLimitIsSkippedAndTheOtherLoads) {
  const auto file = new_meta_storage(3)->Copy();
  // One more than the 32512 entries a header has room for. The checksum is made to match again
  // below, so the slot has to be refused for its count and not for its checksum.
  const std::uint32_t used = 32513;
  std::memcpy(file->bytes.data() + kSlotA + 120, &used, 4);
  rewrite_slot_crc(*file, kSlotA);
  const auto meta = open_store(file, false);
  // The damaged slot A is at index 1 here, although it is at index 0 when both slots are sound. An
  // index in this list therefore doesn't tell the position in the file.
  EXPECT_TRUE(meta->GetSlots()[1]->IsCorrupted());
  EXPECT_EQ(read_generation(*meta->GetRuntimeStore()), 1u);
}

TEST(MetaStoreTest, BothSlotsCorruptedIsRefused) {
  const auto file = new_meta_storage(2)->Copy();
  file->bytes[kSlotA + 8] ^= 0x01;
  file->bytes[kSlotB + 8] ^= 0x01;
  bool corrupted = false;
  std::string message;
  try {
    open_store(file, false);
  } catch (const CMetaCorruptedExc& e) {
    corrupted = true;
    message = e.what();
  }
  EXPECT_TRUE(corrupted);
  // rfind with position 0 tests whether the message starts with this line. What follows it is left
  // open.
  EXPECT_EQ(message.rfind("All instances of the storage metadata are corrupted.\n", 0), 0u) << message;
}

TEST(MetaStoreTest, WithDelayedLoadingADamagedBankOfTheLoadedSlotIsReadFromTheOtherSlot) {
  const auto file = new_meta_storage(3)->Copy();
  const SSlotBankEntry entry = slot_bank_entry(*file, kSlotA, 0);
  // The byte lies inside bank 0 of slot A, so the header stays valid and opening succeeds. The
  // damage is met when the bank is read, and since both slots hold the same version, the bank of
  // slot B can take its place.
  file->bytes[entry.offset + 8192 + 5] ^= 0x40;
  const auto meta = open_store(file, true);
  EXPECT_EQ(read_generation(*meta->GetRuntimeStore()), 1u);
}

// Slot A lost its header and was rewritten in full by the next commit: its
// banks now lie behind slot B's, at the end of the file, where a cut file
// loses them first.
TEST(MetaStoreTest, ACutFileWhoseLoadedSlotLostABankOpensFromTheOtherSlot) {
  const auto file = new_meta_storage(3)->Copy();
  file->bytes[kSlotA + 8] ^= 0x01;
  {
    const auto meta = open_store(file, false);
    write_generation(*meta->GetRuntimeStore(), 2, 3);
    meta->Commit(false, "test", nullptr);
  }
  const SSlotBankEntry entryA = slot_bank_entry(*file, kSlotA, 0);
  // Makes sure of the layout the test depends on: if slot A's bank lay before slot B's, the cut
  // below would take slot B's bank as well.
  ASSERT_GT(std::uint64_t{entryA.offset}, std::uint64_t{slot_bank_entry(*file, kSlotB, 0).offset});
  // Cuts through the middle of slot A's bank, so its header still names a bank that the file no
  // longer holds in full.
  file->bytes.resize(entryA.offset + entryA.size / 2);
  for (const bool delayed : {false, true}) {
    SCOPED_TRACE(delayed ? "delayed" : "not delayed");
    const auto meta = open_store(file->Copy(), delayed);
    // The commit wrote generation 2 to both slots, so falling back to slot B loses nothing.
    EXPECT_EQ(read_generation(*meta->GetRuntimeStore()), 2u);
  }
}

// Slot A at the next version, slot B still at the old one: the state a
// commit leaves when it stops between the slots.
std::shared_ptr<fault_stg_file_t> storage_with_newer_slot_a(std::uint64_t items) {
  const auto file = new_meta_storage(items)->Copy();
  const auto meta = open_store(file, false);
  write_generation(*meta->GetRuntimeStore(), 2, items);
  const auto& slotA = meta->GetSlots()[0];
  EXPECT_EQ(slotA->GetOffset(), kSlotA);
  // Does the work of a commit by hand for slot A alone: banks are reserved first, then the store
  // is frozen, the slot is written from the frozen snapshot, and the store is resumed. Slot B is
  // not touched and keeps version 1.
  slotA->ReserveBanks(*meta->GetRuntimeStore());
  CMetaFreezer freezer(meta->GetRuntimeStore());
  slotA->UpdateSnapshot(freezer.GetSnapshot(), nullptr);
  freezer.Resume(true);
  return file;
}

TEST(MetaStoreTest, TheNewerSlotLoadsAndTheOlderIsSkippedByVersion) {
  const auto file = storage_with_newer_slot_a(3);
  for (const bool delayed : {false, true}) {
    const auto meta = open_store(file->Copy(), delayed);
    // Both slots are sound here, so the choice rests on the version alone.
    EXPECT_EQ(meta->GetRuntimeStore()->GetVersion(), 2u);
    EXPECT_EQ(read_generation(*meta->GetRuntimeStore()), 2u);
  }
}

TEST(MetaStoreTest, ABadBankCrcInTheNewestSlotLoadsTheOlderSlotAndTheNextCommitRewritesIt) {
  const auto file = storage_with_newer_slot_a(3);
  const SSlotBankEntry entry = slot_bank_entry(*file, kSlotA, 0);
  // Damages a bank and not the header, so slot A still looks like the newest slot until its banks
  // are checked.
  file->bytes[entry.offset + 8192 + 5] ^= 0x40;
  {
    const auto meta = open_store(file, false);
    // An opening without delay checks the banks at once, so it falls back to slot B before the
    // store is handed out.
    EXPECT_EQ(meta->GetRuntimeStore()->GetVersion(), 1u);
    EXPECT_EQ(read_generation(*meta->GetRuntimeStore()), 1u);
    write_generation(*meta->GetRuntimeStore(), 3, 3);
    meta->Commit(true, "test", nullptr);
  }
  const auto reopened = file->Copy();
  const auto meta = open_store(reopened, false);
  // The version counts on from the slot that was loaded, 1 + 1 = 2, while the content is
  // generation 3. The damaged slot A also carried version 2, so the content and the checks below
  // are what show that it was rewritten.
  EXPECT_EQ(meta->GetRuntimeStore()->GetVersion(), 2u);
  EXPECT_EQ(read_generation(*meta->GetRuntimeStore()), 3u);
  for (const auto& slot : meta->GetSlots()) {
    EXPECT_FALSE(slot->IsCorrupted());
    EXPECT_TRUE(slot->IsValidated()) << slot->GetOffset();
  }
}

// Fails the N-th write of a commit for every N; the storage reopens at the
// old or the new generation with every item readable.
void check_every_failing_write(bool delayedBase, bool wholeBanks, std::uint64_t items, std::uint64_t newItems,
                               bool torn = false) {
  const auto base = new_meta_storage(items);
  std::uint64_t total = 0;
  {
    // A trial run without a fault counts the writes of one commit. The runs below start from the
    // same base with the same settings, so their writes correspond and n can name each of them.
    const auto file = base->Copy();
    file->wholeBanks = wholeBanks;
    const auto meta = open_store(file, delayedBase);
    write_generation(*meta->GetRuntimeStore(), 2, newItems);
    file->writes = 0;
    meta->Commit(false, "probe", nullptr);
    total = file->writes;
  }
  ASSERT_GT(total, 2u);
  for (std::uint64_t n = 1; n <= total; ++n) {
    const auto file = base->Copy();
    file->wholeBanks = wholeBanks;
    const auto meta = open_store(file, delayedBase);
    write_generation(*meta->GetRuntimeStore(), 2, newItems);
    // The count starts anew here, so n is a write of the commit and not one made while opening or
    // filling the store.
    file->writes = 0;
    file->failAtWrite = n;
    file->tearFailingWrite = torn;
    // Every n is at most the counted total, so the fault must be reached. A commit that swallowed
    // the failure would be noticed here.
    EXPECT_ANY_THROW(meta->Commit(false, "fault", nullptr)) << n;
    for (const bool delayed : {false, true}) {
      // Both openings start from a copy of the bytes the failed commit left, so the first can't
      // influence the second.
      const auto reopened = open_store(file->Copy(), delayed);
      std::uint64_t count = 0;
      const std::uint64_t generation = read_generation(*reopened->GetRuntimeStore(), count);
      EXPECT_TRUE(generation == 1 || generation == 2) << "write " << n << " delayed " << delayed;
      // The item count must fit the generation found, since a mix of the old root list and the new
      // directory root would be a half-made commit.
      EXPECT_EQ(count, generation == 1 ? items : newItems) << n;
      // Each generation here was made by one commit, so the version and the generation are the
      // same number.
      EXPECT_EQ(reopened->GetRuntimeStore()->GetVersion(), generation) << n;
    }
  }
}

// A commit that fails, then, in the same process, a second one that fails
// at every write in turn: the storage opens at what the first left on disk
// or at the second's generation. Each commit must write the newest sound
// slot last.
TEST(MetaStoreTest, ASecondFailingCommitAfterAFailedOneNeverLosesTheNewestSoundSlot) {
  const auto base = new_meta_storage(3);
  // There is no counting run here: n grows until the first commit succeeds, which means it is past
  // the last write.
  for (std::uint64_t n = 1;; ++n) {
    const auto file = base->Copy();
    const auto meta = open_store(file, false);
    write_generation(*meta->GetRuntimeStore(), 2, 3);
    file->writes = 0;
    file->failAtWrite = n;
    bool failed = false;
    try {
      meta->Commit(false, "first", nullptr);
    } catch (const std::exception&) {
      failed = true;
    }
    if (!failed) break;
    std::uint64_t items = 0;
    // Notes which generation a reopening finds after the first failure. The second commit may not
    // fall behind it.
    const std::uint64_t between = read_generation(*open_store(file->Copy(), false)->GetRuntimeStore(), items);
    for (std::uint64_t m = 1;; ++m) {
      // The same process state each time: replay the first commit on a fresh copy.
      const auto again = base->Copy();
      const auto store = open_store(again, false);
      write_generation(*store->GetRuntimeStore(), 2, 3);
      again->writes = 0;
      again->failAtWrite = n;
      EXPECT_ANY_THROW(store->Commit(false, "first", nullptr));
      // The new generation is written to the same live store whose commit has just failed, so what
      // it remembers about its slots after the failure is put to the test.
      write_generation(*store->GetRuntimeStore(), 3, 3);
      again->writes = 0;
      again->failAtWrite = m;
      bool secondFailed = false;
      try {
        store->Commit(false, "second", nullptr);
      } catch (const std::exception&) {
        secondFailed = true;
      }
      for (const bool delayed : {false, true}) {
        SCOPED_TRACE("first write " + std::to_string(n) + ", second write " + std::to_string(m) + ", delayed " +
                     std::to_string(delayed));
        const auto reopened = open_store(again->Copy(), delayed);
        const std::uint64_t generation = read_generation(*reopened->GetRuntimeStore(), items);
        if (secondFailed) {
          // Going back from between is the error to catch: if the first commit left generation 2
          // on one slot, a second commit that overwrote that slot first and then failed would
          // leave generation 1.
          EXPECT_TRUE(generation == between || generation == 3) << n << "/" << m << " gives " << generation;
        } else
          EXPECT_EQ(generation, 3u) << n << "/" << m;
      }
      // Leaves after the checks, so the run in which the second commit succeeds is checked as
      // well.
      if (!secondFailed) break;
    }
  }
}

TEST(MetaStoreTest, EveryFailingWriteOfACommitLeavesTheOldOrTheNewVersion) {
  check_every_failing_write(false, false, 3, 3);
}

TEST(MetaStoreTest, EveryFailingWriteOfACommitThatAddsBanksLeavesTheOldOrTheNewVersion) {
  // Some 1300 pages: the new generation needs a second bank.
  check_every_failing_write(false, true, 2, 400);
}

TEST(MetaStoreTest, EveryFailingWriteAfterADelayedOpenLeavesTheOldOrTheNewVersion) {
  // Opens the base with delayed loading and adds a fourth item, so the commit has new pages to
  // write besides the changed ones.
  check_every_failing_write(true, false, 3, 4);
}

TEST(MetaStoreTest, EveryTornWriteOfACommitLeavesTheOldOrTheNewVersion) {
  // Both ways of writing are tried, each after a full and after a delayed opening. The failing
  // write is torn here, so the old slot must stay readable next to a partly written one.
  for (const bool wholeBanks : {false, true}) {
    SCOPED_TRACE(wholeBanks ? "whole banks" : "changed pages");
    check_every_failing_write(false, wholeBanks, 3, 4, true);
    check_every_failing_write(true, wholeBanks, 3, 4, true);
  }
}

}  // namespace
