// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/internal/meta/banks/bank_snapshot.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "StgLib/stglib/tstg/internal/meta/banks/bank.h"
#include "StgLib/stglib/tstg/internal/meta/records/slot_hdr.h"
#include "StgLib/stglib/tstg_exceptions.h"
#include "logging/options/options.h"
#include "tests/StgLib/tstg/internal/meta/banks/bank_test_support.h"
#include "tests/StgLib/tstg/internal/meta/meta_test_support.h"
#include "tests/support/exception_text.h"
#include "tests/support/map_options.h"

namespace stglib::tstg {
namespace {

using banktest::recording_file_t;
using testing::ElementsAre;
using testing::HasSubstr;

constexpr std::uint64_t kArea = 1 << 20;
constexpr std::uint64_t kSize = 4202496;  // version 11

// A version-11 bank whose first `pages` pages were written, as loaded from a
// slot and then changed.
std::shared_ptr<CBank> changed_bank(int pages, bool header) {
  auto bank = CBank::CreateNew(11);
  for (int page = 0; page < pages; ++page) bank->OpenPageRW(page)[0] = static_cast<std::uint8_t>(page);
  if (header) bank->SetKind(kBankKindGeneral);
  return bank;
}

std::vector<recording_file_t::write_t> incremental_writes(bool header, int pages) {
  std::vector<recording_file_t::write_t> writes;
  if (header) writes.push_back({kArea, 4096});
  for (int page = 0; page < pages; ++page) writes.push_back({kArea + 4096 + 4096 * std::uint64_t(page), 4096});
  return writes;
}

void set_incremental_flush_disabled(bool disabled) {
  testsupport::load_bool_option("DisableIncrementalMetaFlush", disabled);
}

class BankSnapshotTest : public testing::Test {
 protected:
  void TearDown() override { set_incremental_flush_disabled(false); }
  const SBankFormat m_plain{11, nullptr};
};

TEST_F(BankSnapshotTest, UpTo256ChangedPagesAreWrittenIncrementally) {
  for (const bool header : {true, false}) {
    auto bank = changed_bank(256, header);
    recording_file_t file;
    const SBankLocation location = bank->MakeSnapshot()->Save(1, m_plain, file, kArea, kSize, false);
    EXPECT_EQ(file.writes, incremental_writes(header, 256)) << "header changed: " << header;
    EXPECT_EQ(location.offset, kArea);
    EXPECT_EQ(location.size, kSize);
    EXPECT_EQ(location.crc, bank->GetData()->GetSerializationBuf()->GetCrc());
    EXPECT_TRUE(location.keySetId.IsNull());
  }
}

TEST_F(BankSnapshotTest, WholeBankWrites) {
  struct case_t {
    const char* name;
    int pages;
    bool forceFull;
    bool option;
    bool fileWantsWhole;
  };
  const case_t cases[] = {{"257 pages", 257, false, false, false},
                          {"forced", 1, true, false, false},
                          {"option", 1, false, true, false},
                          {"file", 1, false, false, true},
                          {"forced, nothing changed", 0, true, false, false}};
  for (const auto& c : cases) {
    set_incremental_flush_disabled(c.option);
    auto bank = changed_bank(c.pages, true);
    const auto snapshot = bank->MakeSnapshot();
    EXPECT_EQ(snapshot->NeedsFullSave(), c.pages > 256 || c.option) << c.name;
    recording_file_t file;
    file.wholeBankWrites = c.fileWantsWhole;
    snapshot->Save(0, m_plain, file, kArea, kSize, c.forceFull);
    EXPECT_THAT(file.writes, ElementsAre(recording_file_t::write_t{kArea, kSize})) << c.name;
    const auto serialised = bank->GetData()->GetSerializationBuf()->GetRawBuf();
    EXPECT_EQ(std::memcmp(file.image.data() + kArea, serialised->GetData(), kSize), 0) << c.name;
  }
}

TEST_F(BankSnapshotTest, EncryptedBankIsAlwaysWrittenWhole) {
  const auto keySet = banktest::load_test_keyset();
  auto bank = CBank::CreateNew(11);
  const auto snapshot = bank->MakeSnapshot();
  EXPECT_FALSE(snapshot->IsChanged());
  recording_file_t file;
  const SBankLocation location = snapshot->Save(0, SBankFormat(11, keySet.id), file, kArea, kSize, false);
  EXPECT_THAT(file.writes, ElementsAre(recording_file_t::write_t{kArea, kSize}));
  EXPECT_TRUE(location.keySetId.Equals(*keySet.id));
  EXPECT_EQ(snapshot->GetCrc(), location.crc);
  // The CRC is that of the encrypted bytes as stored.
  const auto stored = CBankSerializationBuf::Make(11, std::make_shared<CBankRawBuf>(kSize));
  std::memcpy(stored->GetRawBuf()->GetData(), file.image.data() + kArea, kSize);
  EXPECT_EQ(stored->GetCrc(), location.crc);
  EXPECT_TRUE(stored->IsEncrypted());
  EXPECT_FALSE(bank->GetLocations()->HasOtherKeySet(*keySet.id));
  EXPECT_TRUE(bank->GetLocations()->HasOtherKeySet(crypto::CKeySetId()));
}

TEST_F(BankSnapshotTest, FailedSaveNamesTheRequestAndRegistersNothing) {
  for (const bool forceFull : {false, true}) {
    auto bank = changed_bank(1, true);
    const auto snapshot = bank->MakeSnapshot();
    recording_file_t file;
    file.failWrites = true;
    const std::string error = testsupport::what_of([&] { snapshot->Save(0, m_plain, file, 4096, kSize, forceFull); });
    EXPECT_THAT(error, HasSubstr("disk full"));
    EXPECT_THAT(error, HasSubstr(std::string("Failed to save pages bank. Is incremental update: [") +
                                 (forceFull ? "false" : "true") +
                                 "]. Bank serialization size: [4202496]. Serialization position: [4096]."));
    EXPECT_EQ(bank->GetLocations()->GetCount(), 0u);
    EXPECT_TRUE(snapshot->GetSavedPositions().empty());
  }
}

TEST_F(BankSnapshotTest, EncryptedFailedSaveStillReportsTheRequestedMode) {
  const auto keySet = banktest::load_test_keyset();
  auto bank = CBank::CreateNew(11);
  recording_file_t file;
  file.failWrites = true;
  EXPECT_THAT(
      testsupport::what_of([&] { bank->MakeSnapshot()->Save(0, SBankFormat(11, keySet.id), file, 0, kSize, false); }),
      HasSubstr("Is incremental update: [true]"));
}

TEST_F(BankSnapshotTest, OtherKeySetQuestions) {
  const auto k = *metatest::keyset(1);
  auto located = [&](const crypto::CKeySetId& first, bool firstKnown, const crypto::CKeySetId& second) {
    CBankDiskLocations locations;
    SBankLocation a;
    a.keySetId = first;
    a.offset = 4096;
    SBankLocation b;
    b.keySetId = second;
    b.offset = 8192;
    locations.Register(0, a, firstKnown);
    locations.Register(1, b, true);
    return locations;
  };
  EXPECT_FALSE(located(k, true, k).HasOtherKeySet(k));
  EXPECT_TRUE(located(k, true, crypto::CKeySetId()).HasOtherKeySet(k));
  EXPECT_THAT(testsupport::what_of([&] { located(k, false, crypto::CKeySetId()).HasOtherKeySet(k); }),
              HasSubstr("Bank at offset [4096] is not loaded"));
  EXPECT_FALSE(CBankDiskLocations().HasOtherKeySet(k));

  std::list<std::uint64_t> offsets;
  located(k, true, k).GetOffsets(offsets);
  EXPECT_THAT(offsets, ElementsAre(4096u, 8192u));

  // A bank of the crypto store is never stored under another key set.
  auto store = CBank::CreateNew(11);
  store->SetKind(kBankKindCryptoStore);
  const SSlotBankEntry entry{1, 4096, 4202496};
  const CBankSnapshot fromSlot(0, store->GetData(), store->GetChanges(), entry);
  EXPECT_FALSE(fromSlot.IsStoredUnderOtherKeySet(k));
  const CBankSnapshot general(0, CBank::CreateNew(11)->GetData(), std::make_shared<CBankChanges>(), entry);
  EXPECT_THROW(general.IsStoredUnderOtherKeySet(k), exc::runtime_exc_t) << "the slot's copy was never verified";
}

// Records the locations an accessor is told about.
class listening_accessor_t : public IBankDataAccessor {
 public:
  explicit listening_accessor_t(std::shared_ptr<IBankDataAccessor> inner) : m_inner(std::move(inner)) {}
  const SBankHeader* GetHdrPage() override { return m_inner->GetHdrPage(); }
  void GetHdrPageLocation(std::uint64_t& o, std::uint64_t& s) override { m_inner->GetHdrPageLocation(o, s); }
  page_ro_ptr_t GetPage(std::int32_t i) override { return m_inner->GetPage(i); }
  void GetPageLocation(std::int32_t i, std::uint64_t& o, std::uint64_t& s) override {
    m_inner->GetPageLocation(i, o, s);
  }
  std::shared_ptr<CBankSerializationBuf> GetSerializationBuf() override { return m_inner->GetSerializationBuf(); }
  std::uint64_t GetSerializationSize() override { return m_inner->GetSerializationSize(); }
  SBankHeader* GetHdrPageRW() override { return m_inner->GetHdrPageRW(); }
  page_rw_ptr_t GetPageRW(std::int32_t i) override { return m_inner->GetPageRW(i); }
  void UpdateDiskLocations(const std::shared_ptr<CBankDiskLocations>& locations, std::uint32_t crc) override {
    updates.push_back({locations, crc});
  }

  std::vector<std::pair<std::shared_ptr<CBankDiskLocations>, std::uint32_t>> updates;

 private:
  std::shared_ptr<IBankDataAccessor> m_inner;
};

TEST_F(BankSnapshotTest, AlternativeLocationsAreCheckedAgainstTheCrc) {
  auto accessor = std::make_shared<listening_accessor_t>(CBank::CreateNew(11)->GetData());
  const SSlotBankEntry entry{0xFFFFFFFF, 4096, 4202496};
  CBankSnapshot snapshot(0, accessor, std::make_shared<CBankChanges>(), entry);
  EXPECT_EQ(snapshot.GetCrc(), 0xFFFFFFFFu);

  SBankLocation other;
  other.offset = 1 << 22;
  other.size = 4202496;
  other.crc = 0xFFFFFFFE;
  try {
    snapshot.RegisterAltLocation(1, other, true);
    FAIL() << "no exception";
  } catch (const CMetaCorruptedExc& e) {
    EXPECT_THAT(e.what(), HasSubstr("Bank CRC [-2] differs from current: [-1]"));
  }
  EXPECT_EQ(snapshot.GetLocations()->GetCount(), 1u);
  EXPECT_TRUE(accessor->updates.empty());

  other.crc = 0xFFFFFFFF;
  other.keySetId = *metatest::keyset(2);
  snapshot.RegisterAltLocation(1, other, true);
  other.offset = 1 << 23;
  snapshot.RegisterAltLocation(1, other, true);  // replaces slot 1's entry
  EXPECT_EQ(snapshot.GetLocations()->GetCount(), 2u);
  EXPECT_EQ(snapshot.GetLocations()->Find(1)->offset, 1u << 23);
  ASSERT_EQ(accessor->updates.size(), 2u);
  EXPECT_EQ(accessor->updates.back().first, snapshot.GetLocations());
  EXPECT_EQ(accessor->updates.back().second, 0xFFFFFFFFu);

  CBankSnapshot unknown(CBank::CreateNew(11)->GetData(), std::make_shared<CBankChanges>(),
                        std::make_shared<CBankDiskLocations>());
  const std::string error = testsupport::what_of([&] { unknown.RegisterAltLocation(1, other, true); });
  EXPECT_THAT(error, HasSubstr("Bank CRC is not available: bank either was not loaded yet or was not saved."));
  EXPECT_THAT(error, HasSubstr("Failed to register alternative bank location. Slot: [1], offset: [8388608], size: "
                               "[4202496], CRC: [-1]"));
}

TEST_F(BankSnapshotTest, LocationsArePublishedOnlyAfterASave) {
  auto accessor = std::make_shared<listening_accessor_t>(CBank::CreateNew(11)->GetData());
  CBankSnapshot snapshot(accessor, std::make_shared<CBankChanges>(), std::make_shared<CBankDiskLocations>());
  snapshot.PublishLocations(true);
  EXPECT_TRUE(accessor->updates.empty()) << "nothing saved: no CRC needed, nothing told";

  recording_file_t file;
  snapshot.Save(0, m_plain, file, kArea, kSize, true);
  snapshot.PublishLocations(false);
  EXPECT_TRUE(accessor->updates.empty());
  snapshot.PublishLocations(true);
  ASSERT_EQ(accessor->updates.size(), 1u);
  EXPECT_EQ(accessor->updates[0].second, snapshot.GetCrc());
  EXPECT_THAT(snapshot.GetSavedPositions(), ElementsAre(kArea));
}

TEST_F(BankSnapshotTest, SavedFormFollowsTheFormat) {
  // A version-11 bank saved into a version-7 storage is converted first.
  auto bank = changed_bank(3, true);
  const auto snapshot = bank->MakeSnapshot();
  recording_file_t file;
  const SBankLocation location = snapshot->Save(0, SBankFormat(7, nullptr), file, 0, 5246976, true);
  EXPECT_EQ(location.size, 5246976u);
  EXPECT_EQ(file.image.size(), 5246976u);
  const auto wide = bank->GetData()->GetSerializationBuf()->Convert(SBankFormat(7, nullptr));
  EXPECT_EQ(location.crc, wide->GetCrc());
  EXPECT_EQ(std::memcmp(file.image.data(), wide->GetRawBuf()->GetData(), 5246976), 0);
  EXPECT_EQ(snapshot->GetSerializationBuf(m_plain)->GetRawBuf(), bank->GetData()->GetSerializationBuf()->GetRawBuf())
      << "a compatible bank is saved from its own buffer";
}

}  // namespace
}  // namespace stglib::tstg
