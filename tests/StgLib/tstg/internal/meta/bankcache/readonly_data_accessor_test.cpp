// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/internal/meta/bankcache/readonly_data_accessor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "StgLib/stglib/tstg/internal/meta/bankcache/bank_factory.h"
#include "StgLib/stglib/tstg/internal/meta/banks/bank.h"
#include "StgLib/stglib/tstg/internal/meta/banks/bank_snapshot.h"
#include "tests/StgLib/tstg/internal/meta/bankcache/bankcache_test_support.h"
#include "tests/support/exception_text.h"

namespace stglib::tstg {
namespace {

using cachetest::limits;

// An in-memory bank with pages 0 and 1 filled, in the plain form of version 11.
std::shared_ptr<CBank> filled_bank() {
  // Only page 0 is claimed through TryAllocPage. Page 1 is filled without being allocated, so
  // tests can read known bytes from a page whose allocation was never requested.
  auto bank = CBank::CreateNew(11);
  bank->TryAllocPage(0);
  std::memset(bank->OpenPageRW(0).get(), 0x31, kMetaPageSize);
  std::memset(bank->OpenPageRW(1).get(), 0x32, kMetaPageSize);
  // Setup writes are dropped from the change set, so the bank starts out with no recorded changes.
  bank->GetChanges()->Clear();
  return bank;
}

TEST(ReadonlyDataAccessorTest, HeaderChangesStayInTheView) {
  const auto inner = filled_bank();
  CReadonlyDataAccessor view(11, inner->GetData());
  EXPECT_EQ(view.GetHdrPage(), inner->GetData()->GetHdrPage()) << "reads through until changed";
  // A free flag of 1 means free and 0 means used. Page 7 is therefore marked used in the view,
  // while the inner header must still show 1.
  view.GetHdrPageRW()->freeFlags[7] = 0;
  view.GetHdrPageRW()->kind = kBankKindDedup;
  EXPECT_EQ(view.GetHdrPage()->freeFlags[7], 0);
  EXPECT_EQ(view.GetHdrPage()->kind, kBankKindDedup);
  EXPECT_EQ(inner->GetData()->GetHdrPage()->freeFlags[7], 1);
  EXPECT_EQ(inner->GetData()->GetHdrPage()->kind, kBankKindGeneral);
}

TEST(ReadonlyDataAccessorTest, PagesReadThroughAndAreNeverWritten) {
  const auto inner = filled_bank();
  CReadonlyDataAccessor view(11, inner->GetData());
  EXPECT_EQ(view.GetPage(1)[0], 0x32);
  // Equal pointers prove that the view hands out the inner bank's page itself and not a copy.
  EXPECT_EQ(view.GetPage(1).get(), inner->OpenPageRO(1).get());
  // An allocated page, an unallocated one and the last index are tried, so the refusal does not
  // depend on the page's state.
  for (std::int32_t page : {0, 1, 1023})
    EXPECT_EQ(testsupport::first_msg_of([&] { view.GetPageRW(page); }), "Metadata bank is read only.");
  // A view can itself be the inner accessor of another view, and reads then pass through both. The
  // size is 1026 pages of 4096 bytes: the header page, 1024 bank pages and one more page.
  CReadonlyDataAccessor viewOfView(11, std::make_shared<CReadonlyDataAccessor>(11, inner->GetData()));
  EXPECT_EQ(viewOfView.GetPage(0)[10], 0x31);
  EXPECT_EQ(viewOfView.GetSerializationSize(), 4202496u);
}

TEST(ReadonlyDataAccessorTest, SerialisationIsANewBufferWithTheViewsHeaderAndTheInnerPages) {
  const auto inner = filled_bank();
  // The view has version 9 over version 11 data, so serialising must also change the layout.
  CReadonlyDataAccessor view(9, inner->GetData());
  view.GetHdrPageRW()->freeFlags[3] = 0;
  const auto buffer = view.GetSerializationBuf();
  EXPECT_NE(buffer->GetRawBuf(), inner->GetData()->GetSerializationBuf()->GetRawBuf());
  EXPECT_EQ(buffer->GetVersion(), 9);
  EXPECT_EQ(buffer->GetRawBuf()->GetSize(), 5246976u) << "converted to the view's version";
  const std::uint8_t* raw = buffer->GetRawBuf()->GetData();
  // Free flags start at byte 4 of the header. Flag 3 was cleared in the view only, while flag 0
  // was cleared by the inner bank's allocation, so both sources must reach the buffer.
  EXPECT_EQ(raw[4 + 3], 0);
  EXPECT_EQ(raw[4 + 0], 0);
  // Page n begins at (n + 1) * 4096, behind the header page.
  EXPECT_EQ(raw[4096], 0x31);
  EXPECT_EQ(raw[2 * 4096], 0x32);
  EXPECT_EQ(inner->GetData()->GetHdrPage()->freeFlags[3], 1);
}

TEST(ReadonlyDataAccessorTest, AViewOfAnEncryptedBankSerialisesAsPlainPages) {
  const banktest::test_keyset_t keySet = banktest::load_test_keyset();
  cachetest::stored_banks_t stored;
  const auto entry = stored.add(metatest::build(R"([{"bank": {"version": 11, "used": [0], "fill": {"0": 77},
      "keyset": ")" + keySet.id->ToString() + R"(", "key": ")" +
                                                keySet.keyHex + R"(", "iv": ")" + keySet.ivHex + R"("}}])"));
  bankcache::CBankFactory factory(11, stored.file, limits(4, 4, 8));
  const auto snapshot = factory.CreateStoredBank(0, entry, 11);
  const auto view = factory.CreateReadonlyBank(snapshot);
  // Allocation works on a read-only bank because it only touches the header, which the view keeps
  // for itself.
  ASSERT_TRUE(view->TryAllocPage(5));
  const auto buffer = view->GetData()->GetSerializationBuf();
  EXPECT_FALSE(buffer->IsEncrypted()) << "no key set is claimed for plain pages";
  const std::uint8_t* raw = buffer->GetRawBuf()->GetData();
  // The sixteen id bytes must be zero even though the stored bank names a key set. Otherwise a
  // reader would try to decrypt pages that are already plain.
  for (std::uint64_t i = 3076; i < 3092; ++i) ASSERT_EQ(raw[i], 0) << "key-set id byte " << i;
  EXPECT_EQ(raw[4 + 5], 0);
  EXPECT_EQ(raw[4096 + 17], 77);
}

}  // namespace
}  // namespace stglib::tstg
