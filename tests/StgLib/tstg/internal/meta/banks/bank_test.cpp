// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/internal/meta/banks/bank.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "StgLib/stglib/tstg/internal/meta/banks/bank_mem_mapper.h"
#include "StgLib/stglib/tstg/internal/meta/banks/bank_serialization_buf.h"
#include "tests/StgLib/tstg/internal/meta/meta_test_support.h"
#include "tests/support/exception_text.h"

namespace stglib::tstg {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;

std::shared_ptr<CBank> new_bank(std::int32_t version) { return CBank::CreateNew(version); }

TEST(BankTest, NewBankBufferHoldsAnEmptyHeader) {
  for (std::int32_t version : {5, 7, 11}) {
    const auto raw = CBankSerializationBuf::CreateRawBuf(version);
    const std::uint8_t* bytes = raw->GetData();
    EXPECT_EQ(bytes[0], 0x00);
    EXPECT_EQ(bytes[1], 0x04);
    EXPECT_EQ(bytes[2], 0);
    EXPECT_EQ(bytes[3], 0);
    for (std::uint64_t i = 4; i < 1028; ++i) ASSERT_EQ(bytes[i], 1) << i;
    for (std::uint64_t i = 1028; i < raw->GetSize(); ++i) ASSERT_EQ(bytes[i], 0) << version << " at " << i;
  }
}

TEST(BankTest, FreePagesAreCollectedAndClaimedOnce) {
  auto bank = new_bank(11);
  std::set<std::uint64_t> free;
  bank->CollectFreePages(std::uint64_t{5} << 32, free);
  ASSERT_EQ(free.size(), 1024u);
  EXPECT_EQ(*free.begin(), std::uint64_t{5} << 32);
  EXPECT_EQ(*free.rbegin(), (std::uint64_t{5} << 32) + 1023);

  EXPECT_TRUE(bank->TryAllocPage(3));
  EXPECT_TRUE(bank->GetChanges()->IsHdrPageChanged());
  bank->GetChanges()->Clear();
  EXPECT_FALSE(bank->TryAllocPage(3));
  EXPECT_TRUE(bank->GetChanges()->IsEmpty()) << "a failed claim records nothing";
  free.clear();
  bank->CollectFreePages(0, free);
  EXPECT_EQ(free.size(), 1023u);
  EXPECT_EQ(free.count(3), 0u);

  EXPECT_THAT(testsupport::what_of([&] { bank->FreePage(1024); }),
              HasSubstr("Page index (1024) exceeds the bank pages count (1024)"));
  EXPECT_TRUE(bank->GetChanges()->IsEmpty());
  bank->FreePage(1023);
  bank->FreePage(3);
  EXPECT_TRUE(bank->GetChanges()->IsHdrPageChanged());
  free.clear();
  bank->CollectFreePages(0, free);
  EXPECT_EQ(free.size(), 1024u);
}

TEST(BankTest, DeclaredPageCountBoundsTheCollection) {
  auto bank = new_bank(5);
  bank->GetData()->GetHdrPageRW()->pageCount = 1025;
  std::set<std::uint64_t> free;
  EXPECT_THAT(testsupport::what_of([&] { bank->CollectFreePages(0, free); }),
              HasSubstr("Declared number of bank pages (1025) is exceed limit (1024)"));
  EXPECT_TRUE(free.empty());
  bank->GetData()->GetHdrPageRW()->pageCount = 0;
  bank->CollectFreePages(0, free);
  EXPECT_TRUE(free.empty());
  bank->GetData()->GetHdrPageRW()->pageCount = 2;
  bank->CollectFreePages(0, free);
  EXPECT_THAT(free, ElementsAre(0u, 1u));
}

TEST(BankTest, WritesAndKindAreRecordedInTheChangeSet) {
  auto bank = new_bank(9);
  const page_rw_ptr_t page = bank->OpenPageRW(7);
  page[0] = 0xAB;
  bank->OpenPageRW(7);
  bank->OpenPageRO(8);
  EXPECT_THAT(bank->GetChanges()->GetChangedPages(), ElementsAre(7));
  EXPECT_FALSE(bank->GetChanges()->IsHdrPageChanged());
  EXPECT_EQ(bank->OpenPageRO(7)[0], 0xAB);

  bank->SetKind(kBankKindDedup);
  EXPECT_EQ(bank->GetKind(), kBankKindDedup);
  EXPECT_TRUE(bank->GetChanges()->IsHdrPageChanged());
  bank->OnResume(false);
  EXPECT_FALSE(bank->GetChanges()->IsEmpty());
  bank->OnResume(true);
  EXPECT_TRUE(bank->GetChanges()->IsEmpty());

  const auto snapshot = bank->MakeSnapshot();
  EXPECT_FALSE(snapshot->HasCrc());
  EXPECT_TRUE(snapshot->GetSavedPositions().empty());
  const auto again = CBank::CreateFromSnapshot(*snapshot);
  EXPECT_EQ(again->GetData(), bank->GetData());
  EXPECT_EQ(again->GetChanges(), bank->GetChanges());
}

// Makes a private copy of the bank it is given.
class copying_factory_t : public IBankDataAccessorFactory {
 public:
  std::shared_ptr<IBankDataAccessor> Create(const std::shared_ptr<IBankDataAccessor>& inner) override {
    const auto buffer = inner->GetSerializationBuf();
    return CBankMemMapper::Create(buffer->GetVersion(), buffer->GetRawBuf()->Clone());
  }
};

TEST(BankTest, BankOverAnAccessorFactoryKeepsTheGivenParts) {
  auto source = new_bank(11);
  source->OpenPageRW(2)[0] = 0x42;
  const auto snapshot = source->MakeSnapshot();
  copying_factory_t factory;
  const auto changes = std::make_shared<CBankChanges>();
  const auto locations = std::make_shared<CBankDiskLocations>();
  const auto bank = CBank::CreateViaAccessorFactory(*snapshot, factory, changes, locations);
  EXPECT_NE(bank->GetData(), source->GetData());
  EXPECT_EQ(bank->GetChanges(), changes);
  EXPECT_EQ(bank->GetLocations(), locations);
  EXPECT_EQ(bank->OpenPageRO(2)[0], 0x42);
  bank->OpenPageRW(2)[0] = 0x43;
  EXPECT_EQ(source->OpenPageRO(2)[0], 0x42);
  EXPECT_THAT(changes->GetChangedPages(), ElementsAre(2));
}

TEST(BankTest, CryptoStoreHeaderIsNeverEncrypted) {
  SBankHeader header{};
  InitCryptHdr(header);
  header.keySetId[0] = 1;
  header.kind = kBankKindCryptoStore;
  EXPECT_FALSE(IsHdrEncrypted(header));
  header.kind = kBankKindGeneral;
  EXPECT_TRUE(IsHdrEncrypted(header));
  ResetKindAndCryptFields(header);
  EXPECT_FALSE(IsHdrEncrypted(header));

  auto bank = new_bank(11);
  bank->SetKind(kBankKindCryptoStore);
  bank->GetLocations()->Register(0, SBankLocation{}, false);
  EXPECT_FALSE(bank->IsStoredUnderOtherKeySet(*metatest::keyset(1))) << "the locations are not looked at";
  bank->SetKind(kBankKindGeneral);
  EXPECT_THROW(bank->IsStoredUnderOtherKeySet(*metatest::keyset(1)), exc::runtime_exc_t);
}

TEST(BankTest, ChangeSetKeepsPagesOrderedAndOnce) {
  CBankChanges changes;
  EXPECT_TRUE(changes.IsEmpty());
  changes.SetHdrPageChanged();
  EXPECT_FALSE(changes.IsEmpty());
  EXPECT_TRUE(changes.GetChangedPages().empty());
  changes.AddChangedPage(9);
  changes.AddChangedPage(2);
  changes.AddChangedPage(9);
  EXPECT_THAT(changes.GetChangedPages(), ElementsAre(2, 9));
  EXPECT_TRUE(changes.IsPageChanged(2));
  EXPECT_FALSE(changes.IsPageChanged(3));
  changes.Clear();
  EXPECT_TRUE(changes.IsEmpty());
}

TEST(BankTest, MemMapperMapsThePlainForm) {
  const auto mapper = CBankMemMapper::Create(11, CBankSerializationBuf::CreateRawBuf(11));
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  mapper->GetPageLocation(1023, offset, size);
  EXPECT_EQ(offset, 4194304u);
  EXPECT_EQ(size, 4096u);
  mapper->GetHdrPageLocation(offset, size);
  EXPECT_EQ(offset, 0u);
  EXPECT_EQ(size, 4096u);
  EXPECT_EQ(mapper->GetSerializationSize(), 4202496u);
  EXPECT_THAT(testsupport::what_of([&] { mapper->GetPage(-1); }),
              HasSubstr("Page index (-1) exceeds the bank pages count (1024)"));
  EXPECT_THAT(testsupport::what_of([&] { mapper->GetPageLocation(1024, offset, size); }),
              HasSubstr("Page index (1024) exceeds the bank pages count (1024)"));

  mapper->GetPageRW(0)[10] = 0x5C;
  const auto buffer = mapper->GetSerializationBuf();
  EXPECT_EQ(buffer->GetVersion(), 11);
  EXPECT_EQ(buffer->GetRawBuf()->GetData()[4106], 0x5C) << "no copy: the buffer shows the mapper's writes";

  EXPECT_THAT(testsupport::what_of([] { CBankMemMapper::Create(9, CBankSerializationBuf::CreateRawBuf(11)); }),
              HasSubstr("Invalid size (4202496) of the bank's serialization buffer. Required size of the buffer: "
                        "[5246976]."));
  const auto tooMany = CBankSerializationBuf::CreateRawBuf(5);
  tooMany->GetData()[1] = 0x05;  // 1280 pages
  EXPECT_THAT(testsupport::what_of([&] { CBankMemMapper mapper(tooMany); }),
              HasSubstr("Declared number of bank pages (1280) is exceed limit (1024)"));
}

TEST(BankTest, RawBufferAndHeaderCopy) {
  auto raw = std::make_shared<CBankRawBuf>(8192);
  raw->Zero();
  raw->GetData()[2] = kBankKindDedup;
  raw->GetData()[8191] = 7;
  const auto clone = raw->Clone();
  EXPECT_NE(clone->GetData(), raw->GetData());
  EXPECT_EQ(std::memcmp(clone->GetData(), raw->GetData(), 8192), 0);
  const CBankHdrPage header(9, raw->GetData());
  EXPECT_EQ(header.GetVersion(), 9);
  EXPECT_EQ(header.GetPage()->kind, kBankKindDedup);
  EXPECT_EQ(CBankHdrPage::GetPageSize(), 4096u);
  EXPECT_EQ(GetBankSizeBytes(), 4198400u);
  EXPECT_EQ(MakeAbsPageIndex(3, 9), 0x0000000300000009ULL);
  EXPECT_EQ(SplitAbsPageIndex(0x0000000300000009ULL), std::make_pair(3u, 9u));
}

}  // namespace
}  // namespace stglib::tstg
