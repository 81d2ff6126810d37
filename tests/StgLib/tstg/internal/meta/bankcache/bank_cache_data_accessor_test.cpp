// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/internal/meta/bankcache/bank_cache_data_accessor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "StgLib/stglib/tstg/internal/meta/bankcache/bank_cache.h"
#include "StgLib/stglib/tstg/internal/meta/bankcache/bank_factory.h"
#include "StgLib/stglib/tstg/internal/meta/bankcache/stg_reader.h"
#include "StgLib/stglib/tstg/internal/meta/banks/bank.h"
#include "StgLib/stglib/tstg/internal/meta/banks/bank_disk_locations.h"
#include "StgLib/stglib/tstg/internal/meta/banks/bank_snapshot.h"
#include "StgLib/stglib/tstg_exceptions.h"
#include "core/perf/event_ids.h"
#include "tests/StgLib/tstg/internal/meta/bankcache/bankcache_test_support.h"
#include "tests/StgLib/tstg/internal/meta/perf_capture.h"
#include "tests/logging/log_capture.h"
#include "tests/support/exception_text.h"

namespace stglib::tstg::bankcache {
namespace {

using cachetest::bank_bytes;
using cachetest::limits;
using cachetest::stored_banks_t;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

// Tests how banks of metadata pages are loaded from a storage file into a shared cache, handed out
// as page views and evicted again. A test appends bank images to a file held in memory, records
// their location and CRC, and builds banks through the factory; nothing is read until a page or
// the header is asked for. The file logs its reads, so the tests can tell a cache hit from a
// reload and see in which order the copies of a bank were tried. Damage is written into the image
// after the CRC was taken.
constexpr std::uint64_t kBankSize = 4202496;

// A storage file that counts its reads.
class counting_file_t : public banktest::recording_file_t {
 public:
  // The call is logged before it is forwarded, so a read that throws leaves its trace too.
  void Read(std::uint64_t offset, void* buffer, std::uint64_t size) override {
    reads.push_back(offset);
    sizes.push_back(size);
    recording_file_t::Read(offset, buffer, size);
  }
  std::vector<std::uint64_t> reads;
  // Grows in step with reads, one entry a call, until a test clears one of the two lists alone.
  std::vector<std::uint64_t> sizes;
};

struct fixture_t {
  // The three numbers are the limits for clean banks, dirty banks and both together. The small
  // values used by some tests make the cache evict after a few loads.
  explicit fixture_t(std::uint32_t clean = 8, std::uint32_t dirty = 8, std::uint32_t overall = 16,
                     bool storedBanksInPart = false)
      : factory(11, file, limits(clean, dirty, overall), storedBanksInPart) {}

  // Has to stay declared before factory: members are initialised in the order of declaration, and
  // factory is given this pointer.
  std::shared_ptr<counting_file_t> file = std::make_shared<counting_file_t>();
  CBankFactory factory;

  SSlotBankEntry add(const std::string& bytes) {
    SSlotBankEntry entry{};
    // The image goes to the end of the file, so the first bank lies at offset 0 and the next one
    // right behind it.
    entry.offset = file->image.size();
    entry.size = static_cast<std::uint32_t>(bytes.size());
    // Taken from the bytes as passed in. A test that later changes file->image thereby makes the
    // stored copy disagree with its entry.
    entry.crc = CalcBankCrc(11, bytes.data(), bytes.size());
    file->image.insert(file->image.end(), bytes.begin(), bytes.end());
    return entry;
  }
  std::shared_ptr<CBank> stored_bank(const SSlotBankEntry& entry) {
    // Only the location is handed over here; the bank's bytes stay in the file until the first
    // access.
    return CBank::CreateFromSnapshot(*factory.CreateStoredBank(0, entry, 11));
  }
  // A bank stored at entry whose second copy is twin.
  std::shared_ptr<CBank> stored_bank(const SSlotBankEntry& entry, const SSlotBankEntry& twin) {
    auto snapshot = factory.CreateStoredBank(0, entry, 11);
    SBankLocation alt;
    alt.offset = twin.offset;
    alt.size = twin.size;
    alt.crc = twin.crc;
    // The twin gets index 1 after the main entry at 0, and a load tries the copies in that order.
    snapshot->RegisterAltLocation(1, alt, false);
    return CBank::CreateFromSnapshot(*snapshot);
  }
  static std::uint64_t record_of(const std::shared_ptr<CBank>& bank) {
    // The cast yields null for data of another type, so this works only for banks whose data comes
    // from the cache.
    return std::dynamic_pointer_cast<CBankCacheDataAccessor>(bank->GetData())->GetRecordId();
  }
  const std::shared_ptr<CBankCache>& cache() const { return factory.GetCache(); }
};

bool page_is(const page_ro_ptr_t& page, std::uint8_t fill) {
  for (std::uint64_t i = 0; i < kMetaPageSize; ++i)
    if (page[i] != fill) return false;
  return true;
}

TEST(BankCacheDataAccessorTest, AStoredBankIsReadOnFirstUseOnly) {
  fixture_t f;
  const auto entry = f.add(bank_bytes(0x30));
  const auto bank = f.stored_bank(entry);
  EXPECT_TRUE(f.file->reads.empty()) << "a stored bank is read on first use";
  EXPECT_TRUE(page_is(bank->OpenPageRO(0), 0x30));
  EXPECT_TRUE(page_is(bank->OpenPageRO(1), 0x31));
  EXPECT_EQ(bank->GetKind(), kBankKindGeneral);
  // One read at offset 0 served both pages and the kind, because a load brings in the whole bank.
  EXPECT_THAT(f.file->reads, ElementsAre(0u));
  // The size is 1026 pages of 4096 bytes. The header page comes first, so page p starts at (1 + p)
  // * 4096, which gives 3 * 4096 for page 2 below.
  EXPECT_EQ(bank->GetData()->GetSerializationSize(), kBankSize);
  // Starts at 1 so that the expected 0 must have been written by the call.
  std::uint64_t offset = 1, size = 0;
  bank->GetData()->GetHdrPageLocation(offset, size);
  EXPECT_EQ(offset, 0u);
  EXPECT_EQ(size, 4096u);
  bank->GetData()->GetPageLocation(2, offset, size);
  EXPECT_EQ(offset, 3 * 4096u);
}

TEST(BankCacheDataAccessorTest, ACopyWithAWrongCrcIsSkippedWithAWarning) {
  fixture_t f(1, 1, 1);
  const auto first = f.add(bank_bytes(0x40));
  const auto second = f.add(bank_bytes(0x40));
  // Byte 7 of page 0, past the header page, so the header still looks right and the CRC alone
  // exposes the damage.
  f.file->image[first.offset + 4096 + 7] ^= 0x01;
  const auto bank = f.stored_bank(first, second);

  log_capture_t capture;
  EXPECT_TRUE(page_is(bank->OpenPageRO(0), 0x40));
  EXPECT_THAT(capture.text(), HasSubstr("Declared and actual bank's CRCs are different. Bank offset: [0]."));
  EXPECT_THAT(f.file->reads, ElementsAre(std::uint64_t{first.offset}, std::uint64_t{second.offset}));
  bank->OpenPageRO(1);
  EXPECT_EQ(f.file->reads.size(), 2u) << "served from the cache";

  // Evicted by two other banks, it is read again in the same order.
  const auto other1 = f.stored_bank(f.add(bank_bytes(1)));
  const auto other2 = f.stored_bank(f.add(bank_bytes(2)));
  other1->OpenPageRO(0);
  other2->OpenPageRO(0);
  // Were the bank still loaded, the next open would be a cache hit and the check of the read order
  // would prove nothing.
  ASSERT_FALSE(f.cache()->IsRecordLoaded(f.record_of(bank)));
  f.file->reads.clear();
  EXPECT_TRUE(page_is(bank->OpenPageRO(0), 0x40));
  // The damaged copy is tried first again: a load that skipped it does not change the order for
  // the next one.
  EXPECT_THAT(f.file->reads, ElementsAre(std::uint64_t{first.offset}, std::uint64_t{second.offset}));
}

// The first copy lies behind its twin, where a cut file loses it first.
TEST(BankCacheDataAccessorTest, ACopyBeyondTheEndOfACutFileIsSkipped) {
  fixture_t f(1, 1, 1);
  const auto kept = f.add(bank_bytes(0x50));
  const auto lost = f.add(bank_bytes(0x50));
  // The cut leaves the copy at offset 0 whole and the second one with half its bytes. Since lost
  // is passed as the main entry, the load meets the short copy first.
  f.file->image.resize(lost.offset + lost.size / 2);
  const auto bank = f.stored_bank(lost, kept);

  log_capture_t capture;
  EXPECT_TRUE(page_is(bank->OpenPageRO(0), 0x50));
  EXPECT_THAT(capture.text(),
              HasSubstr("Bank copy cannot be read. Bank offset: [" + std::to_string(lost.offset) + "]."));
  EXPECT_THAT(capture.text(), HasSubstr("Bank copy lies beyond the end of the storage file."));
  EXPECT_THAT(f.file->reads, ElementsAre(std::uint64_t{kept.offset})) << "nothing is read past the end";
}

TEST(BankCacheDataAccessorTest, ACopyWithADamagedHeaderIsSkipped) {
  fixture_t f;
  const auto first = f.add(bank_bytes(0x50));
  const auto second = f.add(bank_bytes(0x50));
  f.file->image[first.offset] = 0x01;  // page count 1025
  const auto bank = f.stored_bank(first, second);
  log_capture_t capture;
  // The kind comes from the header, so this first access already loads the bank and has to fall
  // back to the second copy. The log capture must therefore exist before it.
  EXPECT_EQ(bank->GetKind(), kBankKindGeneral);
  EXPECT_THAT(capture.text(), HasSubstr("Bank header is corrupted. Bank offset: [0]."));
  EXPECT_TRUE(page_is(bank->OpenPageRO(0), 0x50));
}

TEST(BankCacheDataAccessorTest, EveryCopyWrongFailsAsCorruptedMetadataAndLeavesTheRecordEmpty) {
  fixture_t f;
  const auto entry = f.add(bank_bytes(0x60));
  // Offset 9000 lies in page 1, while the test opens page 0. The open fails all the same, because
  // the CRC covers the whole bank.
  f.file->image[entry.offset + 9000] ^= 0x10;
  const auto bank = f.stored_bank(entry);
  const auto capture = metatest::perf_capture_t::install();
  try {
    bank->OpenPageRO(0);
    ADD_FAILURE() << "no exception";
  } catch (const CMetaCorruptedExc& e) {
    EXPECT_EQ(std::string(e.get_first_msg()),
              "Failed to reload metadata bank. Declared and actual CRC are different for all bank snapshots.");
  }
  // Removed before the successful access at the end of the test, whose events would otherwise join
  // the list checked below.
  capture->uninstall();
  const std::uint64_t record = f.record_of(bank);
  // A single copy gives a single CRC pair inside the reload pair. The exit events are sent even
  // though the reload ends in an exception.
  EXPECT_THAT(capture->ids(), ElementsAre(perf::kEvtBankReloadEnter, perf::kEvtBankCrcEnter, perf::kEvtBankCrcExit,
                                          perf::kEvtBankReloadExit));
  for (const auto& e : capture->events()) EXPECT_EQ(e.payload, metatest::u64_arg(record));
  // A failed load must not leave anything under the record, or the next access would be served
  // from it and never look at the disk again.
  EXPECT_FALSE(f.cache()->IsRecordLoaded(record));
  // Mended on disk, the next access succeeds.
  f.file->image[entry.offset + 9000] ^= 0x10;
  EXPECT_TRUE(page_is(bank->OpenPageRO(0), 0x60));
}

TEST(BankCacheDataAccessorTest, NewDiskLocationsChangeTheAcceptedCrc) {
  fixture_t f(1, 1, 1);
  const auto old = f.add(bank_bytes(0x70));
  const auto current = f.add(bank_bytes(0x71));
  const auto bank = f.stored_bank(old);
  EXPECT_TRUE(page_is(bank->OpenPageRO(0), 0x70));
  auto locations = std::make_shared<CBankDiskLocations>();
  SBankLocation a;
  // Only the offsets are filled in; the CRC to accept is passed separately to UpdateDiskLocations
  // and holds for both copies.
  a.offset = old.offset;
  SBankLocation b;
  b.offset = current.offset;
  locations->Register(0, a, false);
  locations->Register(1, b, false);
  bank->GetData()->UpdateDiskLocations(locations, current.crc);
  const auto accessor = std::dynamic_pointer_cast<CBankCacheDataAccessor>(bank->GetData());
  EXPECT_THAT(accessor->GetDiskOffsets(), ElementsAre(std::uint64_t{old.offset}, std::uint64_t{current.offset}));
  // Called directly because the cache may still hold the old image, loaded by the open above.
  const auto reloaded = accessor->Reload();
  // Offset 4096 is the first byte of page 0. The old copy comes first in the list, but its CRC no
  // longer counts, so the load goes on to the second.
  EXPECT_EQ(reloaded->GetRawBuf()->GetData()[4096], 0x71) << "only the copy with the new CRC is accepted";
}

TEST(BankCacheDataAccessorTest, ReloadNeedsAStoredCopy) {
  fixture_t f;
  const auto bank = f.factory.CreateBank();
  const auto accessor = std::dynamic_pointer_cast<CBankCacheDataAccessor>(bank->GetData());
  // The two failures differ in what is missing: a new bank was never stored at all, while after
  // the update below it has a CRC but an empty list of locations.
  EXPECT_EQ(testsupport::first_msg_of([&] { accessor->Reload(); }),
            "Unable to load bank into cache. Bank was not stored in storage.");
  accessor->UpdateDiskLocations(std::make_shared<CBankDiskLocations>(), 5);
  EXPECT_EQ(testsupport::first_msg_of([&] { accessor->Reload(); }),
            "Unable to load bank into cache. Bank was stored in storage but no links were provided for reload.");
}

TEST(BankCacheDataAccessorTest, ANewBankHandsOutTheCachedBufferWithItsCurrentHeader) {
  fixture_t f;
  const auto bank = f.factory.CreateBank();
  // A new bank counts as dirty from the start; it has no copy in the file from which it could be
  // loaded again.
  EXPECT_EQ(f.cache()->GetDirtyCount(), 1u);
  ASSERT_TRUE(bank->TryAllocPage(4));
  bank->SetKind(kBankKindDedup);
  bank->OpenPageRW(4)[0] = 0x99;
  const auto buffer = bank->GetData()->GetSerializationBuf();
  // The pointers are compared, not the contents, so a copy with equal bytes would fail.
  EXPECT_EQ(buffer, f.cache()->Lookup(f.record_of(bank))->GetSerializationBuf()) << "the cache's own buffer";
  const std::uint8_t* raw = buffer->GetRawBuf()->GetData();
  // The changes made through the bank must already stand in the raw header. Byte 2 is the kind and
  // the page flags start at byte 4, with 0 for a page in use and 1 for a free one, so page 4 is at
  // byte 8 and page 5 at byte 9.
  EXPECT_EQ(raw[2], kBankKindDedup);
  EXPECT_EQ(raw[4 + 4], 0) << "page 4 in use";
  EXPECT_EQ(raw[4 + 5], 1);
  // Page 4 starts at 4096 + 4 * 4096 = 20480, behind the header page and pages 0 to 3.
  EXPECT_EQ(raw[4096 + 4 * 4096], 0x99);
}

TEST(BankCacheDataAccessorTest, AHeldPageStaysWhileOtherBanksAreTouched) {
  // Clean 1, dirty 1, overall 2: every load beyond two banks evicts.
  fixture_t f(1, 1, 2);
  std::vector<std::shared_ptr<CBank>> banks;
  for (std::uint8_t i = 0; i < 4; ++i) banks.push_back(f.stored_bank(f.add(bank_bytes(0x10 * (i + 1)))));
  const page_ro_ptr_t held = banks[0]->OpenPageRO(0);
  // Shares ownership with held but points 100 bytes into the page, as a view of one record inside
  // it would.
  const std::shared_ptr<const std::uint8_t[]> record(held, held.get() + 100);
  for (int round = 0; round < 3; ++round)
    for (std::size_t i = 1; i < banks.size(); ++i) EXPECT_TRUE(page_is(banks[i]->OpenPageRO(1), 0x10 * (i + 1) + 1));
  // Still the page it was: not freed, not replaced by a second copy.
  EXPECT_TRUE(page_is(held, 0x10));
  EXPECT_EQ(record[0], 0x10);
  EXPECT_TRUE(f.cache()->IsRecordLoaded(f.record_of(banks[0])));
  // Had the bank been evicted and loaded anew, this write would go to the new buffer and held
  // would still show 0x10.
  banks[0]->OpenPageRW(0)[5] = 0xEE;
  EXPECT_EQ(held[5], 0xEE) << "a write lands in the copy the holder reads";
  // One more than the overall limit of 2, since the bank under the held page cannot be given up to
  // make room.
  EXPECT_LE(f.cache()->GetCleanCount() + f.cache()->GetDirtyCount(), 3u);
}

TEST(BankCacheDataAccessorTest, AReleasedPageLetsItsBankGo) {
  fixture_t f(1, 1, 2);
  std::vector<std::shared_ptr<CBank>> banks;
  for (std::uint8_t i = 0; i < 4; ++i) banks.push_back(f.stored_bank(f.add(bank_bytes(0x10 * (i + 1)))));
  { const auto held = banks[0]->OpenPageRO(0); }
  // The fourth load finds three clean banks, above both limits: the two oldest go.
  for (std::size_t i = 1; i < banks.size(); ++i) banks[i]->OpenPageRO(0);
  EXPECT_FALSE(f.cache()->IsRecordLoaded(f.record_of(banks[0])));
  // Three clean banks less the two dropped, plus the fourth just loaded, gives 2.
  EXPECT_EQ(f.cache()->GetCleanCount(), 2u);
}

TEST(BankCacheDataAccessorTest, AHeldPageOutlivesTheCacheEntryItCameFrom) {
  fixture_t f(1, 1, 1);
  const auto bank = f.stored_bank(f.add(bank_bytes(0x21)));
  page_ro_ptr_t held = bank->OpenPageRO(0);
  const auto entry = f.cache()->Lookup(f.record_of(bank));
  // Lookup gives null for a record that is not loaded, and entry is dereferenced below.
  ASSERT_NE(entry, nullptr);
  // Whatever drops the cache's reference, the view keeps the memory.
  entry->buffer.reset();
  entry->pages.reset();
  EXPECT_TRUE(page_is(held, 0x21));
}

// --- Storage reader ---------------------------------------------------------

TEST(StgReaderTest, ReadsThroughAndFailsOnceTheFileIsGone) {
  auto file = std::make_shared<banktest::recording_file_t>();
  file->image = {1, 2, 3, 4};
  CStgReader reader(file);
  std::uint8_t bytes[2] = {};
  reader.Read(1, bytes, 2);
  EXPECT_EQ(bytes[0], 2);
  // Offset 3 plus 2 bytes ends at 5, one past the 4 bytes of the file, so the whole read is
  // refused and no partial result is given.
  EXPECT_EQ(testsupport::what_of([&] { reader.Read(3, bytes, 2); }),
            "Bank copy lies beyond the end of the storage file. Offset: [3]. Size: [2]. File size: [4].\n"
            "--tr:Failed to read data from storage file.");
  // An offset past the end fails even when no bytes are asked for.
  EXPECT_THROW(reader.Read(5, bytes, 0), CMetaCorruptedExc) << "damage, which the bank's other copies may mend";
  // This was the test's only reference. The reader must not keep the file alive itself, or the
  // read below would succeed.
  file.reset();
  EXPECT_EQ(testsupport::what_of([&] { reader.Read(0, bytes, 2); }),
            "Storage was closed.\n--tr:Failed to read data from storage file.");
}

// --- Factory ----------------------------------------------------------------

TEST(BankFactoryTest, ALoadedBankIsCachedOnlyWhenThereIsRoom) {
  fixture_t f(1, 1, 1);
  const std::string bytes = bank_bytes(0x22);
  const auto entry = f.add(bytes);
  auto load = [&] {
    // Each call makes its own buffer, so the two banks share the bytes' values and the location
    // but no memory.
    auto raw = std::make_shared<CBankRawBuf>(bytes.size());
    std::memcpy(raw->GetData(), bytes.data(), bytes.size());
    SBankLocation location;
    location.offset = entry.offset;
    location.size = entry.size;
    location.crc = entry.crc;
    // The bank arrives with its contents and its location, so it can be left out of the cache and
    // read from the file later.
    return CBank::CreateFromSnapshot(*f.factory.CreateLoadedBank(0, CBankSerializationBuf::Make(11, raw), location));
  };
  const auto first = load();
  const auto second = load();
  EXPECT_TRUE(f.cache()->IsRecordLoaded(f.record_of(first)));
  // The first bank already fills the limit of 1. A loaded bank does not push another one out; its
  // buffer is simply not kept.
  EXPECT_FALSE(f.cache()->IsRecordLoaded(f.record_of(second)));
  EXPECT_EQ(second->GetKind(), kBankKindGeneral) << "the header is known without a read";
  EXPECT_TRUE(f.file->reads.empty());
  EXPECT_TRUE(page_is(second->OpenPageRO(0), 0x22));
  // The one read belongs to the second bank, whose pages were not in the cache.
  EXPECT_THAT(f.file->reads, ElementsAre(std::uint64_t{entry.offset}));
}

TEST(BankFactoryTest, ChangesOfAFactoryBankReachTheCache) {
  fixture_t f;
  const auto bank = f.stored_bank(f.add(bank_bytes(0x23)));
  bank->OpenPageRO(0);
  EXPECT_EQ(f.cache()->GetCleanCount(), 1u);
  bank->OpenPageRW(0);
  // Opening the page for writing a second time must not count the bank twice: it moves from clean
  // to dirty once.
  bank->OpenPageRW(0);
  EXPECT_EQ(f.cache()->GetDirtyCount(), 1u);
  EXPECT_EQ(f.cache()->GetCleanCount(), 0u);
  bank->GetChanges()->SetHdrPageChanged();
  // Clears the bank's change set as after a commit that was written, which moves the bank back to
  // the clean count.
  bank->OnResume(true);
  EXPECT_EQ(f.cache()->GetDirtyCount(), 0u);
  EXPECT_EQ(f.cache()->GetCleanCount(), 1u);
}

TEST(BankFactoryTest, AReadOnlyViewNeitherTakesARecordNorReportsChanges) {
  fixture_t f;
  const auto snapshot = f.factory.CreateStoredBank(0, f.add(bank_bytes(0x24)), 11);
  const auto records = f.cache()->GetRecordCount();
  const auto view = f.factory.CreateReadonlyBank(snapshot);
  EXPECT_EQ(f.cache()->GetRecordCount(), records);
  EXPECT_TRUE(page_is(view->OpenPageRO(1), 0x25));
  // The view can mark a page as used in its own header, but the cache is not told, so the dirty
  // count stays 0.
  ASSERT_TRUE(view->TryAllocPage(10));
  EXPECT_EQ(f.cache()->GetDirtyCount(), 0u);
  EXPECT_EQ(testsupport::first_msg_of([&] { view->OpenPageRW(0); }), "Metadata bank is read only.");
  // The flag is still 1, meaning free: the allocation in the view did not reach the header of the
  // snapshot.
  EXPECT_EQ(snapshot->GetData()->GetHdrPage()->freeFlags[10], 1) << "the viewed bank is unchanged";
}

// A bank of a storage that is only read is read up to its last page in use and checked by the bank's
// CRC as if the free pages after it held zeros, as they do until pages before them are freed: damage
// past that page is not looked at, damage before it fails as a whole read does, and a bank whose
// later free pages hold bytes is read whole and taken as it is. An encrypted bank's image covers
// every page: all of it passes the CRC, in pieces, and only its header and pages in use are kept and
// decrypted, the free pages after them reading as zeros; damage anywhere fails as a whole read does.
// Every bank of a factory for storages that are written is read whole.
TEST(BankFactoryTest, ABankOfAStorageThatIsOnlyReadIsReadUpToItsLastPageInUse) {
  // 65536 bytes: the header page and pages 0 to 14.
  constexpr std::uint64_t kFirstPart = 16 * 4096;
  constexpr const char* kAllCopiesWrong =
      "Failed to reload metadata bank. Declared and actual CRC are different for all bank snapshots.";
  const banktest::test_keyset_t keySet = banktest::load_test_keyset();
  struct case_t {
    const char* name;
    std::uint8_t kind;
    bool encrypted;
    bool inPart;
    // Page (in the page area) whose byte is flipped on disk, after the CRC was taken; -1: none.
    std::int64_t damaged;
    // A free page past the last used one holds bytes when the bank is written.
    bool staleFreePage;
    // The sizes of all reads in order. An extra, missing or differently split read fails the case.
    std::vector<std::uint64_t> sizes;
    // The expected message, or null when the bank must open.
    const char* failure;
    // The last page in use (pages 0, 1, 2 and this one hold 48 + their index, capped).
    std::int32_t lastUsed = 2;
  };
  // The reads of an encrypted bank read in part: the first part, the pages in use past it, then the
  // rest through a 256 KiB buffer.
  const auto partReads = [&](std::uint64_t kept, bool thenWhole) {
    std::vector<std::uint64_t> sizes{kFirstPart};
    std::uint64_t at = kFirstPart;
    // kept counts the header and the pages up to the last one in use. With page 2 last it is 4
    // pages, inside the first part, so no second read follows; with page 39 last it is 41 pages,
    // or 167936 bytes, and the second read fetches the missing 102400.
    if (kept > at) {
      sizes.push_back(kept - at);
      at = kept;
    }
    // From 65536 on, 4136960 bytes remain: 15 full buffers and a last read of 204800.
    for (; at < kBankSize; at += 262144) sizes.push_back(std::min<std::uint64_t>(262144, kBankSize - at));
    if (thenWhole) sizes.push_back(kBankSize);
    return sizes;
  };
  // For banks that are not encrypted, the first part is enough while its CRC, with zeros assumed
  // for the rest, agrees. If it does not, a read of the whole bank follows and decides: it rescues
  // the stale free page and confirms the damage in page 2.
  const case_t cases[] = {
      {"sound", kBankKindGeneral, false, true, -1, false, {kFirstPart}, nullptr},
      {"crypto store", kBankKindCryptoStore, false, true, -1, false, {kFirstPart}, nullptr},
      {"damage past the last used page", kBankKindGeneral, false, true, 500, false, {kFirstPart}, nullptr},
      {"damage in a used page", kBankKindCryptoStore, false, true, 2, false, {kFirstPart, kBankSize}, kAllCopiesWrong},
      {"stale free page", kBankKindDedup, false, true, -1, true, {kFirstPart, kBankSize}, nullptr},
      {"encrypted", kBankKindGeneral, true, true, -1, false, partReads(4 * 4096, false), nullptr},
      {"encrypted, pages in use past the first part", kBankKindGeneral, true, true, -1, false,
       partReads(41 * 4096, false), nullptr, 39},
      {"encrypted, stale free page", kBankKindGeneral, true, true, -1, true, partReads(4 * 4096, false), nullptr},
      {"encrypted, damage past the last used page", kBankKindGeneral, true, true, 500, false,
       partReads(4 * 4096, true), kAllCopiesWrong},
      {"encrypted, written storage", kBankKindGeneral, true, false, -1, false, {kBankSize}, nullptr},
      {"written storage", kBankKindGeneral, false, false, 500, false, {kBankSize}, kAllCopiesWrong},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.name);
    fixture_t f(8, 8, 16, c.inPart);
    std::string spec = R"([{"bank": {"version": 11, "kind": )" + std::to_string(c.kind) +
                       R"(, "used": [0, 1, 2)" + (c.lastUsed > 2 ? ", " + std::to_string(c.lastUsed) : "") +
                       R"(], "fill": {"0": 48, "1": 49, "2": 50)" +
                       (c.lastUsed > 2 ? R"(, ")" + std::to_string(c.lastUsed) + R"(": 51)" : "") +
                       (c.staleFreePage ? R"(, "900": 119)" : "") + "}";
    // The text built so far closes only the fill object. The key fields go in behind it, and the
    // closing brackets for the bank and the list are added in the call to build below.
    if (c.encrypted)
      spec += R"(, "keyset": ")" + keySet.id->ToString() + R"(", "key": ")" + keySet.keyHex + R"(", "iv": ")" +
              keySet.ivHex + R"(")";
    const auto entry = f.add(metatest::build(spec + "}}]"));
    // The 1 skips the header page; for page 500 the flipped byte lies at 4096 * 501 + 17 =
    // 2052113. It comes after add, so the entry keeps the CRC of the sound image.
    if (c.damaged >= 0) f.file->image[entry.offset + 4096 * (1 + c.damaged) + 17] ^= 0x20;
    const auto bank = f.stored_bank(entry);
    if (c.failure != nullptr) {
      EXPECT_EQ(testsupport::first_msg_of([&] { bank->OpenPageRO(0); }), c.failure);
    } else if (c.encrypted) {
      EXPECT_EQ(bank->GetKind(), c.kind);
      for (std::int32_t page = 0; page < 3; ++page) EXPECT_TRUE(page_is(bank->OpenPageRO(page), 48 + page));
      if (c.lastUsed > 2) {
        EXPECT_TRUE(page_is(bank->OpenPageRO(c.lastUsed), 51));
      }
      // A whole decryption gives a free page's bytes as they were written; read in part it is zeros.
      EXPECT_TRUE(page_is(bank->OpenPageRO(900), c.staleFreePage && !c.inPart ? 119 : 0));
    } else {
      EXPECT_EQ(bank->GetKind(), c.kind);
      for (std::int32_t page = 0; page < 3; ++page) EXPECT_TRUE(page_is(bank->OpenPageRO(page), 48 + page));
      EXPECT_TRUE(page_is(bank->OpenPageRO(900), c.staleFreePage ? 119 : 0));
    }
    // Checked after all the opens, so it also proves that later pages, page 900 included, caused
    // no further reads.
    EXPECT_EQ(f.file->sizes, c.sizes);
  }
}

// An encrypted bank whose key set is not in the store fails read in part with the texts of the
// whole read and decryption.
TEST(BankFactoryTest, AnEncryptedBankWithoutItsKeySetFailsReadInPartAsAWholeReadDoes) {
  const banktest::test_keyset_t keySet = banktest::load_test_keyset();
  std::string unknown = keySet.id->ToString();
  // Swaps the first digit for another hex digit, so the id stays well formed but differs from that
  // of the loaded key set.
  unknown[0] = unknown[0] == 'f' ? '0' : 'f';
  const std::string spec = R"([{"bank": {"version": 11, "kind": )" + std::to_string(kBankKindGeneral) +
                           R"(, "used": [0], "fill": {"0": 48}, "keyset": ")" + unknown + R"(", "key": ")" +
                           keySet.keyHex + R"(", "iv": ")" + keySet.ivHex + R"("}}])";
  const std::string bytes = metatest::build(spec);
  std::string texts[2];
  for (const bool inPart : {false, true}) {
    // A new fixture for each mode puts the bank at offset 0 both times and starts with an empty
    // cache, so the two texts can be compared word for word.
    fixture_t f(8, 8, 16, inPart);
    const auto bank = f.stored_bank(f.add(bytes));
    // The flag serves as the index: 0 holds the text of the whole read, 1 that of the read in
    // part.
    texts[inPart] = testsupport::what_of([&] { bank->OpenPageRO(0); });
  }
  EXPECT_THAT(texts[0], HasSubstr("Failed to decrypt bank serialization buffer, keyset id: '"));
  EXPECT_EQ(texts[1], texts[0]);
}

}  // namespace
}  // namespace stglib::tstg::bankcache
