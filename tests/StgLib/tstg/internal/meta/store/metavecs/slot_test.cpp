// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/snapshot_slot.h"

#include <gtest/gtest.h>

#include "StgLib/stglib/shared/util/meta_crc.h"
#include "StgLib/stglib/tstg/internal/meta/banks/bank.h"
#include "StgLib/stglib/tstg/internal/meta/banks/bank_serialization_buf.h"
#include "StgLib/stglib/tstg/internal/meta/banks/pages_allocator.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/metastore.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/runtime_store.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/slot_sinks.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/stg_format.h"
#include "StgLib/stglib/tstg_exceptions.h"
#include "tests/StgLib/tstg/internal/meta/meta_test_support.h"
#include "tests/StgLib/tstg/internal/meta/pool_test_support.h"
#include "tests/StgLib/tstg/internal/meta/store/metavecs/metastore_test_support.h"
#include "tests/logging/log_capture.h"

namespace {

using namespace stglib::tstg;
using storetest::fault_stg_file_t;

// Checks the snapshot slots, the two fixed areas that hold a snapshot header and a table of bank
// entries, and the sink that verifies one slot against another. Writing goes in steps:
// ReserveBanks makes room for the banks at the storage end, the store is frozen into a snapshot,
// UpdateSnapshot writes it, and Resume lets the store run on. For opening, the tests damage header
// bytes in a file in memory, then look at which reads were made, what was logged and whether the
// slot counts as corrupted. The sink tests need no file, as they pass records and entries in
// directly.
constexpr std::uint64_t kFirstSlot = 4096;
// The second slot follows the first directly, 524288 bytes further on. A version-12 header takes
// 124 + 16 * 32512 = 520316 of those bytes.
constexpr std::uint64_t kSecondSlot = 4096 + 524288;

// Formats the file as a version-12 storage and leaves pos at 4096, where the first slot begins, so
// a caller can create or open slots from it right away.
std::shared_ptr<CStgFormat> format_v12_on(const std::shared_ptr<fault_stg_file_t>& file, CAllocPos& pos) {
  return CStgFormat::Create(*CStgFormatRW::Format(file, pos, true, "md5", 1048576, 0, 12, util::guid_t()));
}

TEST(SnapshotSlotTest, ReserveBanksAddsAreasAtTheStorageEndAndWritesNoHeader) {
  auto file = std::make_shared<fault_stg_file_t>();
  CAllocPos pos;
  const auto format = format_v12_on(file, pos);
  const auto slot = CSnapshotSlot::Create(format, file, pos);
  EXPECT_EQ(slot->GetOffset(), kFirstSlot);
  EXPECT_EQ(pos.GetPos(), kSecondSlot);
  const auto headerBefore = std::vector<std::uint8_t>(file->bytes.begin() + kFirstSlot, file->bytes.end());

  const auto factory = std::make_shared<pooltest::memory_bank_factory_t>(12);
  auto snapshot = std::make_shared<CMetaSnapshot>();
  // Puts the storage end right behind the only slot, so the first bank area is expected at
  // kSecondSlot.
  snapshot->record.storageEof = kSecondSlot;
  const auto store = CRuntimeStore::CreateFromSnapshot(snapshot, factory);
  // The two allocators take their pages from banks of different kinds, so two allocations make two
  // banks.
  store->GetPagesAllocator()->AllocPage();
  store->GetCryptoPagesAllocator()->AllocPage();
  file->writes = 0;
  slot->ReserveBanks(*store);
  const std::uint64_t bank = GetSerializedSize(12);
  EXPECT_EQ(file->writes, 2u);
  EXPECT_EQ(slot->GetAllocatedBanks(), 2u);
  EXPECT_EQ(std::uint64_t{slot->GetBankTable().entries[0].offset}, kSecondSlot);
  EXPECT_EQ(std::uint64_t{slot->GetBankTable().entries[1].offset}, kSecondSlot + bank);
  // Reserving moves the end kept in the store's roots by one serialized bank for each area added.
  EXPECT_EQ(store->GetMetaRoots()->GetEof(), kSecondSlot + 2 * bank);
  EXPECT_TRUE(std::equal(headerBefore.begin(), headerBefore.end(), file->bytes.begin() + kFirstSlot));
  file->writes = 0;
  // Both banks have their areas already, so a repeated call has nothing to write.
  slot->ReserveBanks(*store);
  EXPECT_EQ(file->writes, 0u);

  // Fewer entries than banks: refused before anything is written.
  store->GetDedupPagesAllocator()->AllocPage();
  // The dedup page above created a third bank, and ReserveBanks is left out on purpose: the slot
  // still has two entries for three banks.
  const auto frozen = store->CreateSnapshot();
  const std::string message = storetest::message_of([&] { slot->UpdateSnapshot(frozen, nullptr); });
  EXPECT_NE(message.find("Reserved insufficient number of banks. Reserved banks number: [2]. Required banks number: "
                         "[3]"),
            std::string::npos)
      << message;
  EXPECT_EQ(file->writes, 0u);
  // The refused update leaves the store frozen, so it is resumed without taking the new version.
  store->Resume(false);
}

// A storage whose first slot header declares another bank table size (with
// a checksum that matches): the slots stay where the slot format puts them
// and a commit writes the first header back at its slot's size.
void check_declared_table_size(std::uint32_t declared) {
  auto file = std::make_shared<fault_stg_file_t>();
  {
    CAllocPos pos;
    const auto format = format_v12_on(file, pos);
    const auto meta = CMetaStore::Format(format, file, pos);
    meta->GetRuntimeStore()->GetPagesAllocator()->AllocPage();
    meta->Commit(false, "test", nullptr);
  }
  // The declared table size is the 4-byte field at offset 116 of the header.
  std::memcpy(file->bytes.data() + kFirstSlot + 116, &declared, 4);
  std::vector<std::uint8_t> covered(file->bytes.begin() + kFirstSlot + 4, file->bytes.begin() + kSecondSlot);
  // The checksum covers the header without its own first 4 bytes, for the size declared. With 248
  // entries the bytes are cut to 4088. With 65440 they grow to 1047160, more than the slot has,
  // and the rest counts as zeros instead of the second slot's bytes.
  covered.resize(124 + 16 * std::uint64_t{declared} - 4, 0);
  const std::uint32_t crc = CalcCrc32c(covered.data(), covered.size());
  std::memcpy(file->bytes.data() + kFirstSlot, &crc, 4);
  const std::vector<std::uint8_t> secondBefore(file->bytes.begin() + kSecondSlot,
                                               file->bytes.begin() + kSecondSlot + 524288);
  {
    CAllocPos pos;
    const auto format = CStgFormat::Create(*CStgFormatRW::Open(file, pos));
    const auto meta = CMetaStore::Load(format, file, pos, false);
    // Both slots were passed at their fixed size, whatever the first header declares.
    EXPECT_EQ(pos.GetPos(), kSecondSlot + 524288);
    for (const auto& slot : meta->GetSlots()) EXPECT_FALSE(slot->IsCorrupted()) << slot->GetOffset();
    EXPECT_EQ(meta->GetSlots()[0]->GetSlotSize(), 524288u);
    file->failAtWrite = 0;
    // Only the first slot is written: the second must stay as it was.
    const auto& first = meta->GetSlots()[0]->GetOffset() == kFirstSlot ? meta->GetSlots()[0] : meta->GetSlots()[1];
    // Takes the steps of a commit by hand for this one slot. ReserveBanks comes before
    // CreateSnapshot because it can move the storage end, which the snapshot records. Resume comes
    // last, once the header is written.
    first->ReserveBanks(*meta->GetRuntimeStore());
    const auto frozen = meta->GetRuntimeStore()->CreateSnapshot();
    first->UpdateSnapshot(frozen, nullptr);
    meta->GetRuntimeStore()->Resume(true);
  }
  EXPECT_TRUE(std::equal(secondBefore.begin(), secondBefore.end(), file->bytes.begin() + kSecondSlot));
  CAllocPos pos;
  const auto format = CStgFormat::Create(*CStgFormatRW::Open(file, pos));
  const auto meta = CMetaStore::Load(format, file, pos, false);
  // The second slot was just shown to be unchanged, so version 2 can only have come from the
  // header written back to the first.
  EXPECT_EQ(meta->GetRuntimeStore()->GetVersion(), 2u);
}

// A table of 65440 entries would need 124 + 16 * 65440 = 1047164 bytes, which runs far into the
// second slot.
TEST(SnapshotSlotTest, AHeaderDeclaringALargerTableIsWrittenBackWithinItsSlot) { check_declared_table_size(65440); }

// A table of 248 entries ends after 124 + 16 * 248 = 4092 bytes. A second slot placed by that size
// would be looked for much too early.
TEST(SnapshotSlotTest, AHeaderDeclaringASmallerTableKeepsTheSecondSlotInPlace) { check_declared_table_size(248); }

// The builder's first slot header for a version-12 storage: used entries (or a used count of its
// own), a table size of its own when n is not 0.
std::string first_slot_bytes(std::uint32_t entries, std::int64_t used, std::uint32_t n) {
  std::string json = R"([{"slot":{"format":9,"snapshot":[7,1052672,)" + std::to_string(entries) +
                     R"(,18446744073709551615,0,18446744073709551615,0,18446744073709551615,)"
                     R"(18446744073709551615,18446744073709551615,18446744073709551615,18446744073709551615,0,0])";
  // A negative value leaves the field out, and the used count then follows from the entries.
  // Giving it lets a header claim more entries than it has.
  if (used >= 0) json += R"(,"used":)" + std::to_string(used);
  if (n != 0) json += R"(,"n":)" + std::to_string(n);
  json += R"(,"entries":[)";
  // Entry i has checksum 1000 + i and an area of 4202496 bytes, laid end to end from 1052672, so
  // the test can work out each expected value from the index alone.
  for (std::uint32_t i = 0; i < entries; ++i)
    json += (i == 0 ? "[" : ",[") + std::to_string(1000 + i) + "," + std::to_string(1052672 + 4202496ULL * i) +
            ",4202496]";
  return metatest::build(json + "]}}]");
}

// How often each line a slot open may log about a damaged header appears.
std::vector<std::size_t> slot_damage_lines(const std::string& log) {
  std::vector<std::size_t> counts;
  // The order matters to the caller, which picks the counts by index: checksum, parse failure,
  // table size limit, corrupted slot.
  for (const char* line : {"Metadata declared CRC: \"", "Failed to parse snapshot header.",
                           "does not match to supported limit", "Metadata slot is corrupted. Slot offset: [4096]"}) {
    std::size_t count = 0;
    for (std::size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++count;
    counts.push_back(count);
  }
  return counts;
}

// The first page has room for (4096 - 124) / 16 = 248 entries, so 3 used entries take one read of
// 4096 bytes. 300 entries end at byte 4924 and take a second page. If the part read does not pass,
// the whole slot is read, and that result decides. Damage beyond the part read therefore goes
// unseen when the storage is only read, but is found when it is opened for writing.
TEST(SnapshotSlotTest, AStorageThatIsOnlyReadReadsASlotHeaderUpToItsUsedEntriesWhenTheyPassItsCrc) {
  constexpr std::int64_t kNoFlip = -1;
  struct case_t {
    const char* name;
    std::uint32_t entries;
    std::int64_t used;  // -1: the number of entries
    std::uint32_t n;    // 0: the slot format's
    std::int64_t flip;  // offset in the slot of a flipped byte
    bool readOnly;
    std::vector<std::uint64_t> reads;
    bool corrupted;
  };
  const std::vector<case_t> cases = {
      {"sound, only read", 3, -1, 0, kNoFlip, true, {4096}, false},
      {"sound, opened for writing", 3, -1, 0, kNoFlip, false, {524288}, false},
      {"a byte past the used entries in the page read", 3, -1, 0, 3000, true, {4096, 524288}, true},
      {"a byte of a used entry", 3, -1, 0, 124 + 16 * 2 + 3, true, {4096, 524288}, true},
      {"the declared checksum", 3, -1, 0, 1, true, {4096, 524288}, true},
      {"a byte past the page read, only read", 3, -1, 0, 200000, true, {4096}, false},
      {"a byte past the page read, opened for writing", 3, -1, 0, 200000, false, {524288}, true},
      {"the last covered byte, only read", 3, -1, 0, 124 + 16 * 32512 - 1, true, {4096}, false},
      {"used entries past the first page", 300, -1, 0, kNoFlip, true, {4096, 4096}, false},
      {"a byte past used entries that fill two pages", 300, -1, 0, 6000, true, {4096, 4096, 524288}, true},
      {"more used entries than the format allows", 3, 32513, 0, kNoFlip, true, {4096, 524288}, true},
      {"a table of another size", 3, -1, 248, kNoFlip, true, {4096, 524288}, false},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.name);
    auto file = std::make_shared<fault_stg_file_t>();
    CAllocPos formatPos;
    const auto format = format_v12_on(file, formatPos);
    const std::string slot = first_slot_bytes(c.entries, c.used, c.n);
    file->bytes.resize(kSecondSlot + 524288, 0);
    std::memcpy(file->bytes.data() + kFirstSlot, slot.data(), slot.size());
    // Flipping one bit with XOR changes the byte whatever it held, so the damage cannot be without
    // effect.
    if (c.flip != kNoFlip) file->bytes[kFirstSlot + c.flip] ^= 0x40;
    // Opened both ways: what each logs about the header.
    const auto open = [&](bool readOnly, std::vector<std::uint64_t>& reads) {
      file->reads.clear();
      CAllocPos pos;
      pos.SetPos(kFirstSlot);
      log_capture_t log;
      // Passing the file size selects the open for reading only; an empty optional selects the
      // open for writing, which reads the slot whole.
      const auto opened = CSnapshotSlot::Open(
          format, file, pos, readOnly ? std::optional<std::uint64_t>(file->bytes.size()) : std::nullopt);
      // The position must move on by a full slot in each case, damaged or not, or the second slot
      // would be missed.
      EXPECT_EQ(pos.GetPos(), kSecondSlot);
      // A part read follows on from the one before; a whole read starts at the slot.
      std::uint64_t partEnd = kFirstSlot;
      for (const auto& read : file->reads) {
        EXPECT_EQ(read.offset, read.size == 524288 ? kFirstSlot : partEnd);
        partEnd = read.offset + read.size;
        reads.push_back(read.size);
      }
      return std::make_pair(opened, slot_damage_lines(log.text()));
    };
    std::vector<std::uint64_t> reads;
    const auto [opened, lines] = open(c.readOnly, reads);
    EXPECT_EQ(reads, c.reads);
    EXPECT_EQ(opened->IsCorrupted(), c.corrupted);
    if (c.corrupted) {
      std::vector<std::uint64_t> wholeReads;
      // Opens the same damaged bytes again for writing. Both opens must log the same damage lines,
      // so a first attempt at part of the header leaves no extra ones.
      EXPECT_EQ(lines, open(false, wholeReads).second) << "the texts of a slot read whole";
      continue;
    }
    // The table size line, index 2, is left out of the sum and not checked.
    EXPECT_EQ(lines[0] + lines[1] + lines[3], 0u);
    EXPECT_EQ(opened->GetVersion(), 7u);
    const CSlotBanksTable& table = opened->GetBankTable();
    ASSERT_EQ(table.used, c.entries);
    // The size is the slot format's, even for the header that declares 248.
    EXPECT_EQ(table.tableSize, 32512u);
    // Stops the test before the loop would index past the entries. The table may hold more than
    // the used ones, so the size is not compared for equality.
    ASSERT_GE(table.entries.size(), c.entries);
    for (std::uint32_t i = 0; i < c.entries; ++i) {
      EXPECT_EQ(std::uint32_t{table.entries[i].crc}, 1000 + i);
      EXPECT_EQ(std::uint64_t{table.entries[i].offset}, 1052672 + 4202496ULL * i);
      EXPECT_EQ(std::uint32_t{table.entries[i].size}, 4202496u);
    }
  }
}

TEST(SnapshotSlotTest, ASlotCutShortFailsItsOpenAlikeWhenOnlyRead) {
  auto file = std::make_shared<fault_stg_file_t>();
  CAllocPos formatPos;
  const auto format = format_v12_on(file, formatPos);
  const std::string slot = first_slot_bytes(3, -1, 0);
  // Leaves 100000 bytes of the slot, enough for the first page but not for the 524288 of a whole
  // slot. The open for reading has to notice this from the file size, or it would accept the
  // header from its first page.
  file->bytes.resize(kFirstSlot + 100000, 0);
  std::memcpy(file->bytes.data() + kFirstSlot, slot.data(), 100000);
  for (const bool readOnly : {false, true}) {
    file->reads.clear();
    CAllocPos pos;
    pos.SetPos(kFirstSlot);
    EXPECT_EQ(storetest::message_of([&] {
                CSnapshotSlot::Open(format, file, pos,
                                    readOnly ? std::optional<std::uint64_t>(file->bytes.size()) : std::nullopt);
              }),
              "short read")
        << readOnly;
    // One read of full slot size in both modes shows that no part read was tried first.
    ASSERT_EQ(file->reads.size(), 1u);
    EXPECT_EQ(file->reads[0].size, 524288u);
  }
}

// Bank snapshots over fresh banks with the given CRCs.
meta_snapshot_ptr_t vrf_etalon_of(const std::vector<std::uint32_t>& crcs) {
  auto etalon = std::make_shared<CMetaSnapshot>();
  etalon->record.version = 5;
  etalon->record.banksCount = static_cast<std::uint32_t>(crcs.size());
  for (std::size_t i = 0; i < crcs.size(); ++i) {
    const auto bank = CBank::CreateNew(12);
    // The checksum is the one given, not one worked out from the bank's bytes. The location is
    // filed under the first slot, so that the sink can add the second slot's copy beside it.
    etalon->banks.push_back(std::make_shared<CBankSnapshot>(kFirstSlot, bank->GetData(), bank->GetChanges(),
                                                            SSlotBankEntry{crcs[i], 1000000 + i * 10, 4202496}));
  }
  return etalon;
}

// Builds a slot's table with the given checksums. Its offsets start at 2000000 and those of the
// etalon at 1000000, so a match shows that the place of a bank does not count.
CSlotBanksTable vrf_table_of(const std::vector<std::uint32_t>& crcs) {
  CSlotBanksTable table;
  table.used = static_cast<std::uint32_t>(crcs.size());
  for (std::size_t i = 0; i < crcs.size(); ++i) table.entries.push_back(SSlotBankEntry{crcs[i], 2000000 + i, 4202496});
  return table;
}

// Returns the bare text for CMetaCorruptedExc and puts "other: " before that of another
// std::exception. Comparing the text thus checks the type of the exception as well.
std::string vrf_corrupted_message(const std::function<void()>& action) {
  try {
    action();
  } catch (const CMetaCorruptedExc& e) {
    return e.what();
  } catch (const std::exception& e) {
    return std::string("other: ") + e.what();
  }
  return "no exception";
}

TEST(SlotVrfSinkTest, RecordsMustBeEqualAndEveryEtalonBankMatchTheSlotsCrc) {
  const auto etalon = vrf_etalon_of({11, 22, 33});
  SMetaSnapshot other = etalon->record;
  other.version = 6;
  EXPECT_EQ(vrf_corrupted_message([&] {
              CSlotVrfSink(kSecondSlot, etalon).OnSnapshot(other, vrf_table_of({11, 22, 33}));
            }),
            "Descriptors of the etalon snapshot and the slot are different.");
  EXPECT_EQ(vrf_corrupted_message([&] {
              CSlotVrfSink(kSecondSlot, etalon).OnSnapshot(etalon->record, vrf_table_of({11, 22}));
            }),
            "Etalon snapshot contains more banks (3) that the verified slot(2).");
  // Further entries in the slot are allowed: only the etalon's three banks are compared.
  EXPECT_EQ(vrf_corrupted_message([&] {
              CSlotVrfSink(kSecondSlot, etalon).OnSnapshot(etalon->record, vrf_table_of({11, 22, 33, 1, 2}));
            }),
            "no exception");
  // Checksums are compared position by position, and the differing ones are counted before the
  // failure is reported: 99 for 22 and 98 for 33 make 2 of 3.
  EXPECT_EQ(vrf_corrupted_message([&] {
              CSlotVrfSink(kSecondSlot, etalon).OnSnapshot(etalon->record, vrf_table_of({11, 99, 98}));
            }),
            "2 of 3 banks are differ from etalon banks.");
}

TEST(SlotVrfSinkTest, VerifiedBanksBecomeFurtherCopiesOfTheEtalonsBanks) {
  const auto etalon = vrf_etalon_of({11, 22});
  CSlotVrfSink sink(kSecondSlot, etalon);
  sink.OnBankEntry(1, SSlotBankEntry{22, 3000000, 4202496}, 12);
  // The etalon has two banks, so index 7 has no counterpart and is passed over without an error,
  // although its checksum equals that of bank 1.
  sink.OnBankEntry(7, SSlotBankEntry{22, 3000000, 4202496}, 12);
  const auto& second = *std::next(etalon->banks.begin());
  // One location is the etalon's own under the first slot, the other was added by the sink under
  // the second.
  EXPECT_EQ(second->GetLocations()->GetCount(), 2u);
  ASSERT_NE(second->GetLocations()->Find(kSecondSlot), nullptr);
  EXPECT_EQ(second->GetLocations()->Find(kSecondSlot)->offset, 3000000u);
  // Bank 0 has checksum 11, so an entry with 99 must be refused and not recorded as a copy.
  EXPECT_NE(vrf_corrupted_message([&] {
              sink.OnBankEntry(0, SSlotBankEntry{99, 3000000, 4202496}, 12);
            }).find("Bank CRC [99] differs from current: [11]"),
            std::string::npos);
}

}  // namespace
