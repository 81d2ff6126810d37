// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/blockinfo/fib_block_info.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "StgLib/stglib/tstg/internal/meta/store/metavecs/descriptor_vecs.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/fib_descriptor_accessor.h"
#include "tests/StgLib/stg_test_support.h"
#include "tests/StgLib/tstg/internal/meta/meta_test_support.h"
#include "tests/support/bytes.h"
#include "tests/support/exception_text.h"

namespace fibblockinfotest {

using namespace stglib::tstg;
using stgtest::bytes_t;

// Collects the exact bytes SerializeFibBlockSummary writes into an empty stream, so a test can
// compare them with a hand-built layout. An exception from the serializer passes through, which
// the test of sizes above 32 bits relies on.
bytes_t summary_of(const CFibBlockInfo& info) {
  io::binary_stream_tt out = stgtest::empty_stream();
  SerializeFibBlockSummary(info, out);
  return stgtest::bytes_in(out);
}

// Bytes left over after the summary go unnoticed here. The test of unusual summaries opens its own
// stream instead and reads one byte further to see where the reader stopped.
CFibBlockInfo read_summary(const bytes_t& bytes) {
  io::binary_stream_tt in = stgtest::stream_over(bytes);
  return DeserializeFibBlockSummary(in);
}

// Appends the bare digest bytes without a length. In a summary the u32 length 16 has to be put in
// front of them first, as the callers do.
void put_digest(bytes_t& bytes, std::uint8_t seed) {
  for (const std::uint8_t b : metatest::digest(seed)) bytes.push_back(b);
}

// Gives an empty string when the info holds no digest, so a single string comparison covers both
// the present and the absent case.
std::string digest_hex(const CFibBlockInfo& info) {
  const auto& d = info.GetMetrics().GetDigestRef();
  return metatest::hex(d.data(), d.size());
}

TEST(FibBlockInfoTest, DefaultIsSparseWithIdZeroAndEverySetterButStoredMakesTheIdAllOnes) {
  CFibBlockInfo info;
  EXPECT_TRUE(info.IsSparse());
  EXPECT_EQ(info.GetStorageBlockId(), 0u);
  info.SetStored(77);
  EXPECT_TRUE(info.IsStored());
  EXPECT_EQ(info.GetStorageBlockId(), 77u);
  // Lambdas without captures convert to plain function pointers, so setters with different
  // arguments fit in one table.
  const std::vector<std::pair<const char*, void (*)(CFibBlockInfo&)>> setters = {
      {"sparse", [](CFibBlockInfo& i) { i.SetSparse(); }},
      {"archived", [](CFibBlockInfo& i) { i.SetArchived(9); }},
      {"blob", [](CFibBlockInfo& i) { i.SetBlockInBlob(1, 2, 512); }},
      {"blob reserved", [](CFibBlockInfo& i) { i.SetBlockInBlobReserved(3); }},
  };
  for (const auto& [name, set] : setters) {
    CFibBlockInfo i;
    // Starting from the real id 5 shows that the setter under test replaces an id that was there,
    // not just the 0 of a new info.
    i.SetStored(5);
    set(i);
    EXPECT_EQ(i.GetStorageBlockId(), kNoBlockId) << name;
  }
  CFibBlockInfo reserved;
  // Only the packed value is passed in. The setter itself supplies blob id 0xFFFF and offset
  // 0x7FFFFE00, which is 0x3FFFFF times 512, the highest multiple of 512 below 2 GiB.
  reserved.SetBlockInBlobReserved(3);
  EXPECT_EQ(reserved.GetBlobId(), 0xFFFFu);
  EXPECT_EQ(reserved.GetBlobOffset(), 0x7FFFFE00u);
  EXPECT_TRUE(reserved.IsBlockInBlobReserved());
}

TEST(FibBlockInfoTest, FilledFromFibDescriptorsOfEveryLocation) {
  // MakeOwned(true) makes the long record, which has room for a key-set id. The archived case
  // below uses the short one and so expects no key set.
  const auto stored = CAccessor4FibBlockDescriptorRW::MakeOwned(true);
  stored->FillStored(4096, metatest::digest(1), 1234, metatest::keyset(2));
  CFibBlockInfo a(*stored);
  EXPECT_TRUE(a.IsStored());
  EXPECT_EQ(a.GetStorageBlockId(), 1234u);
  EXPECT_EQ(a.GetMetrics().GetLength(), 4096u);
  EXPECT_EQ(digest_hex(a), metatest::digest_hex(1));
  // Asserted rather than expected, because the next line dereferences the pointer.
  ASSERT_TRUE(a.GetMetrics().GetSharedMember());
  EXPECT_EQ(a.GetMetrics().GetSharedMember()->ToString(), metatest::keyset_hex(2));

  const auto archived = CAccessor4FibBlockDescriptorRW::MakeOwned(false);
  archived->FillArchived(100, 0xABCDEF01, metatest::digest(3));
  CFibBlockInfo b(*archived);
  EXPECT_TRUE(b.IsArchived());
  EXPECT_EQ(b.GetArchiveRef(), 0xABCDEF01u);
  // An archived block is found by its archive reference, so its storage block id has to read as
  // all ones and not as a usable number.
  EXPECT_EQ(b.GetStorageBlockId(), kNoBlockId);
  EXPECT_FALSE(b.GetMetrics().GetSharedMember());

  const auto blob = CAccessor4FibBlockDescriptorRW::MakeOwned(true);
  // Packed value, blob id and offset are given with all their bits set, so a field cut short while
  // unpacking would show up in the checks below.
  blob->FillBlockInBlob(10, 0x3FFFFFF, 0xFFFF, 0x7FFFFE00, metatest::digest(4));
  CFibBlockInfo c(*blob);
  EXPECT_TRUE(c.IsBlockInBlob());
  EXPECT_EQ(c.GetPackedValue(), 0x3FFFFFFu);
  EXPECT_EQ(c.GetBlobId(), 0xFFFFu);
  EXPECT_EQ(c.GetBlobOffset(), 0x7FFFFE00u);
  // A null key-set id in a long record gives no key set.
  EXPECT_FALSE(c.GetMetrics().GetSharedMember());
}

TEST(FibBlockInfoTest, PatchFormOfAReservedBlobPlaceKeepsTheBlobFieldsItHad) {
  const auto patch = CAccessor4PatchBlockDescriptorRW::MakeOwned(true);
  // Fills in length and digest as for an ordinary stored block. Type and location bits are then
  // overwritten by hand to get the reserved form.
  patch->FillStored(7, 4096, metatest::digest(1), 0);
  // Type 5 with every location bit set: L all ones, blob 0xFFFF, offset 0x7FFFFE00.
  patch->GetRecordV7()->location.type = 5;
  patch->GetRecordV7()->locationData = ~std::uint64_t{0};
  CFibBlockInfo info;
  // 11, 22 and 1024 differ from what the all-ones location would unpack to, so the checks can tell
  // kept fields from overwritten ones.
  info.SetBlockInBlob(11, 22, 1024);
  info.AssignFromPatchDescriptor(*patch);
  EXPECT_TRUE(info.IsBlockInBlobReserved());
  EXPECT_EQ(info.GetPackedValue(), 11u);
  EXPECT_EQ(info.GetBlobId(), 22u);
  EXPECT_EQ(info.GetBlobOffset(), 1024u);

  // The FIB form unpacks them.
  const auto fib = CAccessor4FibBlockDescriptorRW::MakeOwned(true);
  // The 5 passed here is the packed value and is read back as such. Blob id and offset come out as
  // the reserved place, unlike in the patch form above, where the old fields stay.
  fib->FillType5(4096, 5, metatest::digest(1));
  CFibBlockInfo fromFib;
  fromFib.AssignFromFibDescriptor(*fib);
  EXPECT_EQ(fromFib.GetPackedValue(), 5u);
  EXPECT_EQ(fromFib.GetBlobId(), 0xFFFFu);
  EXPECT_EQ(fromFib.GetBlobOffset(), 0x7FFFFE00u);
}

TEST(FibBlockInfoTest, SummaryBytesFollowTheLayout) {
  // A sparse block without digest or key set: 02 01, the size, 00.
  CFibBlockInfo sparse;
  sparse.SetSparse();
  // The four bytes of the size all differ, so the expected 04 03 02 01 pins the low-byte-first
  // order.
  sparse.GetMetrics().Assign({}, nullptr, 0x01020304);
  EXPECT_EQ(summary_of(sparse), (bytes_t{0x02, 0x01, 0x04, 0x03, 0x02, 0x01, 0x00}));

  // A stored block: version, 0, u64 id, u32 size, flags, then the digest and the key set.
  CFibBlockInfo stored;
  stored.SetStored(0x1122334455667788);
  stored.GetMetrics().Assign(io::block::digest_ref_t(metatest::digest(9).data(), 16), metatest::keyset(4), 4096);
  bytes_t expected{0x02, 0x00};
  stgtest::put_u64(expected, 0x1122334455667788);
  stgtest::put_u32(expected, 4096);
  // Flag bit 0x01 announces a digest and 0x02 a key set, so 0x03 means that both follow, the
  // digest first. Each has its own u32 length in front.
  expected.push_back(0x03);
  stgtest::put_u32(expected, 16);
  put_digest(expected, 9);
  stgtest::put_u32(expected, 16);
  const auto keyset = metatest::keyset(4)->GetData();
  expected.insert(expected.end(), keyset.begin(), keyset.end());
  EXPECT_TRUE(testsupport::same_bytes(summary_of(stored), expected));

  // An archived block: reference, byte and word after the location.
  CFibBlockInfo archived;
  archived.SetArchived(0xA1B2C3D4);
  archived.GetMetrics().Assign({}, nullptr, 5);
  // After 02 03 come the reference with its low byte first, a zero byte and a zero two-byte word,
  // as SetArchived was given only the reference, then size 5 and flags 0.
  EXPECT_EQ(summary_of(archived),
            (bytes_t{0x02, 0x03, 0xD4, 0xC3, 0xB2, 0xA1, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00}));

  // A block in a blob: its blob fields do not travel.
  CFibBlockInfo blob;
  blob.SetBlockInBlob(1, 2, 512);
  blob.GetMetrics().Assign({}, nullptr, 6);
  // Seven bytes in all: version, location 4, the u32 size 6 and flags 0. Packed value 1, blob id 2
  // and offset 512 appear nowhere.
  EXPECT_EQ(summary_of(blob), (bytes_t{0x02, 0x04, 0x06, 0x00, 0x00, 0x00, 0x00}));
}

TEST(FibBlockInfoTest, SummaryReadsBackFromLayoutBytes) {
  // Built by hand rather than with the writer, so a mistake shared by writer and reader can't hide
  // here.
  bytes_t bytes{0x02, 0x03};
  stgtest::put_u32(bytes, 0xA1B2C3D4);
  bytes.push_back(0x7F);
  // The low byte goes first: 34 12 reads back as 0x1234.
  bytes.push_back(0x34);
  bytes.push_back(0x12);
  stgtest::put_u32(bytes, 1000);
  bytes.push_back(0x01);
  stgtest::put_u32(bytes, 16);
  put_digest(bytes, 7);
  const CFibBlockInfo archived = read_summary(bytes);
  EXPECT_TRUE(archived.IsArchived());
  EXPECT_EQ(archived.GetStorageBlockId(), kNoBlockId);
  EXPECT_EQ(archived.GetArchiveRef(), 0xA1B2C3D4u);
  EXPECT_EQ(archived.GetArchiveByte(), 0x7Fu);
  EXPECT_EQ(archived.GetArchiveWord(), 0x1234u);
  EXPECT_EQ(archived.GetMetrics().GetLength(), 1000u);
  EXPECT_EQ(digest_hex(archived), metatest::digest_hex(7));
  EXPECT_FALSE(archived.GetMetrics().GetSharedMember());

  CFibBlockInfo blob;
  blob.SetBlockInBlob(1, 2, 512);
  blob.GetMetrics().Assign(io::block::digest_ref_t(metatest::digest(3).data(), 16), metatest::keyset(1), 4096);
  // A round trip through the writer keeps location, size, digest and key set. The blob fields 1, 2
  // and 512 are not written, so they come back as 0.
  const CFibBlockInfo back = read_summary(summary_of(blob));
  EXPECT_TRUE(back.IsBlockInBlob());
  EXPECT_EQ(back.GetBlobId(), 0u);
  EXPECT_EQ(back.GetPackedValue(), 0u);
  EXPECT_EQ(back.GetMetrics().GetLength(), 4096u);
  EXPECT_EQ(digest_hex(back), metatest::digest_hex(3));
  EXPECT_EQ(back.GetMetrics().GetSharedMember()->ToString(), metatest::keyset_hex(1));
}

// What the reader makes of summaries the writer never produces: bits of the flags byte with no
// meaning, a digest of length 0 and a location type beyond the known ones. Each is read to its
// last byte (the byte after it is the next field of the message) and written back in the form
// that keeps what was read: the defined flags, an empty digest as one of length 0.
TEST(FibBlockInfoTest, SummaryReaderKeepsTheDefinedPartsOfUnusualSummaries) {
  // Length 16 followed by digest 5, as it stands in a summary. The lambda is called on the spot,
  // so this is the finished byte vector.
  const auto digest16 = [] {
    bytes_t bytes;
    stgtest::put_u32(bytes, 16);
    put_digest(bytes, 5);
    return bytes;
  }();
  const auto keyset16 = [] {
    bytes_t bytes;
    stgtest::put_u32(bytes, 16);
    const auto data = metatest::keyset(6)->GetData();
    bytes.insert(bytes.end(), data.begin(), data.end());
    return bytes;
  }();
  const auto cat = [](std::initializer_list<bytes_t> parts) {
    bytes_t all;
    for (const bytes_t& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
  };
  const bytes_t size7{0x07, 0x00, 0x00, 0x00};
  struct case_t {
    const char* name;
    // The bytes given to the reader. The second one is the location type.
    bytes_t summary;
    std::uint8_t location;
    // Whether a non-empty digest is expected. A digest of length 0 counts as false although its
    // flag is set.
    bool digest;
    bool keySet;
    // What the writer has to produce from the info just read. It differs from the input only in
    // the undefined flag bits, which are cleared.
    bytes_t rewritten;
  };
  // Only the low two flag bits survive: 0xFC becomes 0x00, 0x81 becomes 0x01, and both 0xF3 and
  // 0x43 become 0x03.
  const case_t cases[] = {
      {"undefined flag bits alone", cat({{0x02, 0x01}, size7, {0xFC}}), 1, false, false,
       cat({{0x02, 0x01}, size7, {0x00}})},
      {"undefined flag bits beside a digest", cat({{0x02, 0x01}, size7, {0x81}, digest16}), 1, true, false,
       cat({{0x02, 0x01}, size7, {0x01}, digest16})},
      {"undefined flag bits beside both", cat({{0x02, 0x04}, size7, {0xF3}, digest16, keyset16}), 4, true, true,
       cat({{0x02, 0x04}, size7, {0x03}, digest16, keyset16})},
      {"digest of length 0", cat({{0x02, 0x01}, size7, {0x01, 0x00, 0x00, 0x00, 0x00}}), 1, false, false,
       cat({{0x02, 0x01}, size7, {0x01, 0x00, 0x00, 0x00, 0x00}})},
      {"digest of length 0, a key set and undefined bits",
       cat({{0x02, 0x02}, size7, {0x43, 0x00, 0x00, 0x00, 0x00}, keyset16}), 2, false, true,
       cat({{0x02, 0x02}, size7, {0x03, 0x00, 0x00, 0x00, 0x00}, keyset16})},
      {"location 6 carries no values", cat({{0x02, 0x06}, size7, {0x01}, digest16}), 6, true, false,
       cat({{0x02, 0x06}, size7, {0x01}, digest16})},
      {"location 255 carries no values", cat({{0x02, 0xFF}, size7, {0x02}, keyset16}), 255, false, true,
       cat({{0x02, 0xFF}, size7, {0x02}, keyset16})},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.name);
    // A marker put right behind the summary. Reading one byte too many or too few would make the
    // next read return something else.
    constexpr std::uint8_t kNextField = 0xEE;
    bytes_t message = c.summary;
    message.push_back(kNextField);
    io::binary_stream_tt in = stgtest::stream_over(message);
    const CFibBlockInfo info = DeserializeFibBlockSummary(in);
    EXPECT_EQ(in.ReadValue<std::uint8_t>(), kNextField) << "the summary's last byte was not where the reader stopped";
    EXPECT_EQ(info.GetLocation(), c.location);
    EXPECT_EQ(info.GetStorageBlockId(), kNoBlockId);
    EXPECT_EQ(info.GetMetrics().GetLength(), 7u);
    // An absent digest and one of length 0 both give an empty string here. Only the rewritten
    // bytes below tell them apart: flags 00 against flags 01 with a zero length.
    EXPECT_EQ(digest_hex(info), c.digest ? metatest::digest_hex(5) : std::string());
    const auto keySet = info.GetMetrics().GetSharedMember();
    EXPECT_EQ(keySet ? keySet->ToString() : std::string(), c.keySet ? metatest::keyset_hex(6) : std::string());
    EXPECT_EQ(summary_of(info), c.rewritten);
  }
}

TEST(FibBlockInfoTest, DamagedSummariesAreRefusedCleanly) {
  EXPECT_EQ(testsupport::first_msg_of([] {
              read_summary({0x01, 0x01});
            }),
            "Unsupported FIB block summary version: [1]");
  EXPECT_EQ(testsupport::first_msg_of([] {
              read_summary({0x03, 0x01});
            }),
            "Unsupported FIB block summary version: [3]");
  EXPECT_THAT(testsupport::first_msg_of([] {
                // Location 0 is a stored block, whose u64 id comes next. Only one byte is left,
                // hence 1 received and 8 expected.
                read_summary({0x02, 0x00, 0x01});
              }),
              testing::HasSubstr("received less bytes (1) than expected (8)"));
  // A digest length far beyond the bytes left fails without sizing a buffer by it.
  bytes_t huge{0x02, 0x01};
  stgtest::put_u32(huge, 1);
  huge.push_back(0x01);
  // 0xFFFFFFF0 is 4294967280, the number the message has to name, while no digest byte follows at
  // all.
  stgtest::put_u32(huge, 0xFFFFFFF0);
  EXPECT_THAT(testsupport::first_msg_of([&] { read_summary(huge); }), testing::HasSubstr("than expected (4294967280)"));
  bytes_t badKey{0x02, 0x01};
  stgtest::put_u32(badKey, 1);
  badKey.push_back(0x02);
  // One short of the 16 bytes a key-set id has in the other summaries.
  stgtest::put_u32(badKey, 15);
  EXPECT_THAT(testsupport::what_of([&] { read_summary(badKey); }), testing::HasSubstr("(15)"));
}

TEST(FibBlockInfoTest, SizeAbove32BitsIsRefusedWhenWritten) {
  CFibBlockInfo info;
  // 0x100000000 is 4294967296, one more than the u32 size field can hold; cut to 32 bits it would
  // be written as 0. The info itself accepts the value, and the refusal comes only on writing.
  info.GetMetrics().Assign({}, nullptr, 0x100000000);
  EXPECT_THAT(testsupport::first_msg_of([&] { summary_of(info); }), testing::HasSubstr("Value: [4294967296]"));
}

}  // namespace fibblockinfotest
