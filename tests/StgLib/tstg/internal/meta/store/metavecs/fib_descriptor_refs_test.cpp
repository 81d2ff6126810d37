// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/fib_descriptor_refs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "StgLib/stglib/tstg/internal/meta/store/metavecs/fib_meta_vec_adapter.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/vec_hdrs.h"
#include "tests/StgLib/tstg/internal/meta/meta_test_support.h"
#include "tests/StgLib/tstg/internal/meta/pool_test_support.h"
#include "tests/logging/log_capture.h"
#include "tests/support/bytes.h"
#include "tests/support/exception_text.h"

namespace stglib::tstg {
namespace {

using metatest::digest;
using pooltest::pool_t;
using testing::HasSubstr;

// The length follows the descriptor's form: a legacy record is 30 bytes and gives 60 hex digits,
// while a v7 record is longer by its key set. Comparing two strings therefore compares the form as
// well as the content.
std::string fib_bytes(const CAccessor4FibBlockDescriptor& d) { return metatest::hex(d.GetRecord(), d.GetRecordSize()); }

TEST(FibDescriptorAccessorTest, FillsWriteTheLayout) {
  const auto key = metatest::keyset(4);
  const auto v7 = CAccessor4FibBlockDescriptorRW::MakeOwned(true);
  v7->FillStored(1048576, digest(0x10), 77, key);
  const auto legacy = CAccessor4FibBlockDescriptorRW::MakeOwned(false);
  legacy->FillArchived(4096, 9, digest(0x20));
  const auto sparse = CAccessor4FibBlockDescriptorRW::MakeOwned(true);
  sparse->FillSparseMarked(512, digest(0x30));
  const auto quiet = CAccessor4FibBlockDescriptorRW::MakeOwned(false);
  // Same size and digest as the marked sparse record above, but FillSparse leaves flags at 0 where
  // FillSparseMarked sets 1. The legacy form also ends before the key set.
  quiet->FillSparse(512, digest(0x30));
  const std::string expected = metatest::hex(
      metatest::build(R"([{"fib": {"size": 1048576, "type": 0, "digest": ")" + metatest::digest_hex(0x10) +
                      R"(", "data": 77, "flags": 1, "keyset": ")" + metatest::keyset_hex(4) + R"("}},
          {"fib": {"size": 4096, "type": 3, "digest": ")" +
                      metatest::digest_hex(0x20) + R"(", "data": 9, "flags": 1}},
          {"fib": {"size": 512, "type": 1, "digest": ")" +
                      metatest::digest_hex(0x30) +
                      R"(", "flags": 1, "keyset": "00000000000000000000000000000000"}},
          {"fib": {"size": 512, "type": 1, "digest": ")" +
                      metatest::digest_hex(0x30) + R"("}}])"));
  // The four records are joined in the order in which the expected layout lists them, so a field
  // of the wrong width shifts everything behind it and shows up here.
  EXPECT_EQ(fib_bytes(*v7) + fib_bytes(*legacy) + fib_bytes(*sparse) + fib_bytes(*quiet), expected);
  EXPECT_EQ(v7->GetKeySet()->ToString(), metatest::keyset_hex(4));
  // A legacy record has no room for a key set, so the pointer is null and the id reads as null
  // instead of raising an error.
  EXPECT_EQ(legacy->GetKeySet(), nullptr);
  EXPECT_TRUE(legacy->GetKeySetId().IsNull());
}

TEST(FibDescriptorAccessorTest, ARefusedFillLeavesTheRecord) {
  const auto d = CAccessor4FibBlockDescriptorRW::MakeOwned(true);
  d->FillStored(100, digest(1), 5);
  const std::string before = fib_bytes(*d);
  // 2^32 is one more than the largest unsigned 32-bit value, so the narrowing is refused instead
  // of wrapping to 0.
  EXPECT_THAT(testsupport::what_of([&] { d->FillArchived(100, std::uint64_t{1} << 32, digest(1)); }),
              HasSubstr("Unable to cast value"));
  // 70000 is above 65535, the largest unsigned 16-bit value. After both refusals the record must
  // still be the stored one, with no new type or location left behind.
  EXPECT_ANY_THROW(d->FillBlockInBlob(100, 1, 70000, 0, digest(1)));
  EXPECT_TRUE(testsupport::same_bytes(fib_bytes(*d), before));
}

TEST(FibDescriptorAccessorTest, CopiesFollowTheTargetsForm) {
  const auto v7 = CAccessor4FibBlockDescriptorRW::MakeOwned(true);
  v7->FillStored(100, digest(2), 6, metatest::keyset(1));
  const auto legacy = CAccessor4FibBlockDescriptorRW::MakeOwned(false);
  // Copying from v7 to legacy is allowed and drops the key set: the target takes the leading 30
  // bytes, which are 60 hex digits in the comparison below.
  legacy->CopyFrom(*v7);
  EXPECT_TRUE(testsupport::same_bytes(fib_bytes(*legacy), fib_bytes(*v7).substr(0, 60))) << "the first 30 bytes";
  const auto target = CAccessor4FibBlockDescriptorRW::MakeOwned(true);
  // The opposite direction is refused, because a legacy source has no key set to fill the v7
  // record with. The same error guards direct access through GetRecordV7.
  EXPECT_EQ(testsupport::first_msg_of([&] { target->CopyFrom(*legacy); }),
            "Unable to get access to the FIB descriptor (v7): mismatched format.");
  EXPECT_EQ(testsupport::first_msg_of([&] { legacy->GetRecordV7(); }),
            "Unable to get access to the FIB descriptor (v7): mismatched format.");
  target->CopyFrom(*v7);
  EXPECT_TRUE(testsupport::same_bytes(fib_bytes(*target), fib_bytes(*v7)));
}

TEST(FibDescriptorAccessorTest, RehydrationChecksTheDigestAndTheForm) {
  const auto legacy = CAccessor4FibBlockDescriptorRW::MakeOwned(false);
  legacy->FillArchived(100, 3, digest(5));
  // The digest is checked before the location changes, so a mismatch leaves the record archived.
  EXPECT_EQ(testsupport::first_msg_of([&] { legacy->Rehydrate(digest(6), nullptr, 8); }),
            "FIB and rehydrated blocks have different digests.");
  EXPECT_EQ(legacy->GetRecord()->location.type, SBlockLocation::kArchived);
  // With a matching digest, a key set is still refused on a legacy record, as there is no field to
  // keep it in.
  EXPECT_EQ(testsupport::first_msg_of([&] { legacy->Rehydrate(digest(5), metatest::keyset(1), 8); }),
            "Specified block is encrypted and storage is not V7 compatible.");
  // A successful call turns the archived location into a stored one at block 8 and leaves flags at
  // 1.
  legacy->Rehydrate(digest(5), nullptr, 8);
  std::uint64_t block = 0;
  EXPECT_EQ(legacy->GetRecord()->GetLocation(block), SBlockLocation::kStored);
  EXPECT_EQ(block, 8u);
  EXPECT_EQ(legacy->GetRecord()->flags, 1);

  const auto v7 = CAccessor4FibBlockDescriptorRW::MakeOwned(true);
  v7->FillArchived(100, 3, digest(5), metatest::keyset(1));
  // The key set passed in replaces the one the record had from its archived state, here 2 in place
  // of 1. The old one is not kept even when null is passed, as the next call shows.
  v7->Rehydrate(digest(5), metatest::keyset(2), 9);
  EXPECT_EQ(v7->GetKeySet()->ToString(), metatest::keyset_hex(2));
  v7->Rehydrate(digest(5), nullptr, 9);
  EXPECT_EQ(v7->GetKeySet(), nullptr) << "a null key set clears it";
}

// Counts its destructions and what it delivers.
struct counting_sink_t : IFibDescriptorUpdateSink {
  // Saves the bytes as text at the time of the call, so later changes to the descriptor do not
  // alter what was recorded. With fail set it throws before recording, so a failed delivery is not
  // counted.
  void Update(const CAccessor4FibBlockDescriptor& d) override {
    if (fail) throw exc::runtime_exc_t("sink failed");
    delivered.push_back(fib_bytes(d));
  }
  std::vector<std::string> delivered;
  bool fail = false;
};

TEST(FibDescriptorRefTest, ACachedReferenceDeliversItsChangeOnCommitOnly) {
  auto sink = std::make_shared<counting_sink_t>();
  {
    // The inner scope also destroys the reference, so the check after it covers both Commit and
    // the destructor of an unchanged reference.
    CFibDescriptorPtr unchanged(new CFibDescriptorCachedRef(CAccessor4FibBlockDescriptorRW::MakeOwned(true), sink));
    unchanged.Get();
    unchanged.Commit();
  }
  EXPECT_TRUE(sink->delivered.empty()) << "nothing without GetMutable";

  CFibDescriptorPtr ref(new CFibDescriptorCachedRef(CAccessor4FibBlockDescriptorRW::MakeOwned(true), sink));
  ref.GetMutable().FillStored(10, digest(1), 2);
  ref.Commit();
  // The first Commit clears the pending change, so the second has nothing to deliver. Another
  // GetMutable would be needed for a further delivery.
  ref.Commit();
  ASSERT_EQ(sink->delivered.size(), 1u) << "once per change";
  EXPECT_EQ(sink->delivered[0], fib_bytes(ref.Get()));
}

TEST(FibDescriptorRefTest, AnUncommittedChangeIsLoggedAndNeverThrows) {
  auto sink = std::make_shared<counting_sink_t>();
  sink->fail = true;
  CFibDescriptorPtr ref(new CFibDescriptorCachedRef(CAccessor4FibBlockDescriptorRW::MakeOwned(false), sink));
  ref.GetMutable().FillSparse(10, digest(1));
  // Commit passes the sink's exception on to the caller, and the change stays pending, which is
  // what the destructor meets below.
  EXPECT_EQ(testsupport::first_msg_of([&] { ref.Commit(); }), "sink failed");
  log_capture_t capture;
  // Assigning an empty handle releases the last share and destroys the reference. Its destructor
  // can't let an exception out, so the pending change is reported in the log and not thrown. The
  // capture starts after the failed Commit to see just this step.
  EXPECT_NO_THROW(ref = CFibDescriptorPtr());
  EXPECT_THAT(capture.text(), HasSubstr("A changed FIB block descriptor was dropped without being committed."));
}

// Counts how often it is destroyed.
struct counted_ref_t : IFibDescriptorConstRef {
  explicit counted_ref_t(int& destroyed) : m_destroyed(destroyed) {}
  ~counted_ref_t() override { ++m_destroyed; }
  CAccessor4FibBlockDescriptor Get() override { return CAccessor4FibBlockDescriptor(); }
  // Refers to a counter owned by the test, because the object itself is gone when the count is
  // checked.
  int& m_destroyed;
};

TEST(FibDescriptorRefTest, HandlesShareOneReferenceObject) {
  int destroyed = 0;
  {
    // The handle takes ownership of the raw pointer. The copies b and c then raise the count from
    // 1 to 3 without creating another object.
    CFibDescriptorConstPtr a(new counted_ref_t(destroyed));
    CFibDescriptorConstPtr b = a;
    CFibDescriptorConstPtr c;
    EXPECT_TRUE(c.IsEmpty());
    c = b;
    EXPECT_EQ(a.GetUseCount(), 3u);
    c = c;
    b = a;
    EXPECT_EQ(a.GetUseCount(), 3u) << "self-assignment changes nothing";
    // Dropping b leaves a and c, hence 2. The object lives until both leave the scope, and is then
    // destroyed exactly once.
    b = CFibDescriptorConstPtr();
    EXPECT_EQ(a.GetUseCount(), 2u);
    EXPECT_EQ(destroyed, 0);
  }
  EXPECT_EQ(destroyed, 1);
}

// The members depend on each other in declaration order: the pool supplies the allocator, the
// header holds a root created in it with size 0, and the adapter works on both. The version
// chooses the record form: 11 gives v7 records and 8 gives legacy ones.
struct adapter_t {
  explicit adapter_t(std::int32_t version)
      : p(version),
        header(std::make_shared<CTableVecHdr>(CFibDescriptorsVec::CreateRoot(*p.allocator, version), 0)),
        adapter(header, p.allocator, version) {}
  pool_t p;
  std::shared_ptr<CTableVecHdr> header;
  CFibMetaVecAdapter adapter;
};

TEST(FibMetaVecAdapterTest, KeepsEveryBlockAsAStoredRecord) {
  adapter_t a(11);
  ASSERT_TRUE(a.adapter.IsV7());
  const auto stored = CAccessor4FibBlockDescriptorRW::MakeOwned(true);
  stored->FillStored(4096, digest(7), 3, metatest::keyset(3));
  EXPECT_EQ(a.adapter.AppendBlock(*stored), 0u);
  EXPECT_EQ(a.adapter.AppendSparseBlocks(3, 512, digest(8)), 3u);
  EXPECT_EQ(a.adapter.GetBlocksCount(), 4u);
  EXPECT_EQ(a.header->GetSize(), 4u);
  EXPECT_EQ(a.adapter.GetBlockRef(2).Get().GetRecord()->flags, 1) << "appended sparse blocks are marked";
  // Both ways of getting a reference have to give the same record here, since the adapter stores
  // each block.
  EXPECT_EQ(fib_bytes(a.adapter.FindBlockRef(0).Get()), fib_bytes(*stored));
  EXPECT_EQ(fib_bytes(a.adapter.GetBlockRef(0).Get()), fib_bytes(*stored));

  const auto copy = a.adapter.GetBlockCopy(0);
  EXPECT_TRUE(copy->IsOwned());
  copy->FillSparse(1, digest(9));
  // The braces copy the field into a temporary, because EXPECT_EQ binds its arguments by reference
  // and a field of a packed record can't be bound that way.
  EXPECT_EQ(std::uint32_t{a.adapter.GetBlockRef(0).Get().GetRecord()->size}, 4096u) << "a copy is detached";
  a.adapter.SetBlock(1, *stored);
  EXPECT_EQ(fib_bytes(a.adapter.GetBlockRef(1).Get()), fib_bytes(*stored));

  CFibDescriptorPtr mutableRef = a.adapter.GetMutableBlockRef(3);
  // No Commit follows: this reference points into the vector, so the new size is visible at once,
  // unlike with a cached reference.
  mutableRef.GetMutable().GetRecord()->size = 1234;
  EXPECT_EQ(std::uint32_t{a.adapter.GetBlockRef(3).Get().GetRecord()->size}, 1234u) << "written in place";

  // Erasing moves the later records down by one. Record 1 was set to the stored block above, so
  // index 0 still shows that block, and index 3, valid until now, is out of range.
  a.adapter.EraseBlock(0);
  EXPECT_EQ(a.adapter.GetBlocksCount(), 3u);
  EXPECT_EQ(fib_bytes(a.adapter.GetBlockRef(0).Get()), fib_bytes(*stored));
  EXPECT_EQ(testsupport::first_msg_of([&] { a.adapter.GetBlockRef(3); }),
            "Out of the vector bound. Record index: [3]. Vector size: [1]");
  a.adapter.Clear();
  EXPECT_EQ(a.adapter.GetBlocksCount(), 0u);
}

TEST(FibMetaVecAdapterTest, ALegacyTableTakesTheFirst30BytesOfAV7Record) {
  adapter_t a(8);
  ASSERT_FALSE(a.adapter.IsV7());
  const auto v7 = CAccessor4FibBlockDescriptorRW::MakeOwned(true);
  v7->FillStored(1, digest(1), 1, metatest::keyset(1));
  // The target table decides the form, so a v7 block is accepted by a version 8 table but loses
  // its key set.
  a.adapter.AppendBlock(*v7);
  EXPECT_EQ(fib_bytes(a.adapter.GetBlockRef(0).Get()), fib_bytes(*v7).substr(0, 60));
  adapter_t b(12);
  const auto legacy = CAccessor4FibBlockDescriptorRW::MakeOwned(false);
  // The refused append must not add a record: the lookup of index 0 that follows still finds a
  // length of 0.
  EXPECT_EQ(testsupport::first_msg_of([&] { b.adapter.AppendBlock(*legacy); }),
            "Unable to get access to the FIB descriptor (v7): mismatched format.");
  EXPECT_EQ(testsupport::first_msg_of([&] { b.adapter.GetBlockRef(0); }),
            "Out of the vector bound. Record index: [0]. Vector length: [0]");
}

}  // namespace
}  // namespace stglib::tstg
