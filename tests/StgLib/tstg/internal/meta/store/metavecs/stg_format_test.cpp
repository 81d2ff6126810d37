// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/stg_format.h"

#include <gtest/gtest.h>

#include <sstream>

#include "StgLib/stglib/shared/util/meta_dump.h"
#include "StgLib/stglib/tstg_exceptions.h"
#include "compression/digest_calc.h"
#include "core/exc/exceptions.h"
#include "io/block/block_identity.h"
#include "io/block/zero_block_digest.h"
#include "tests/StgLib/tstg/internal/meta/store/metavecs/metastore_test_support.h"
#include "tests/support/bytes.h"

namespace {

using namespace stglib::tstg;
using bytes_t = std::vector<std::uint8_t>;

// Writes the value low byte first whatever the host's byte order, so the expected page is the same
// on each platform. For example, 0x10008 at offset 0 becomes the bytes 08 00 01 00. The caller
// must leave room for four bytes at the offset.
void put_page_u32(bytes_t& page, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) page[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The format page written down from its layout, independent of the code.
bytes_t format_layout_page(std::uint32_t version, std::uint32_t initialized, const std::string& digest,
                           std::uint32_t slot, std::int32_t blockSize, std::uint8_t align, const bytes_t& extId) {
  // Tests compare whole pages byte for byte, so the gaps between fields count too: what is not set
  // below has to be zero in the page the code writes.
  bytes_t page(4096, 0);
  put_page_u32(page, 0x000, version);
  put_page_u32(page, 0x004, initialized);
  // The digest type is stored as a length followed by its characters, with no terminator. The
  // field runs from 0x00C up to the slot word at 0x107, which leaves room for 251 characters.
  put_page_u32(page, 0x008, static_cast<std::uint32_t>(digest.size()));
  for (std::size_t i = 0; i < digest.size(); ++i) page[0x00C + i] = static_cast<std::uint8_t>(digest[i]);
  // The words from here on are not aligned to four bytes, which is why they are written bytewise.
  // The block size at 0x10B and the alignment at 0x10F are the offsets 267 and 271 that the
  // refusal messages quote.
  put_page_u32(page, 0x107, slot);
  put_page_u32(page, 0x10B, static_cast<std::uint32_t>(blockSize));
  page[0x10F] = align;
  // An empty id leaves these bytes zero, which is how a page without an external storage id looks.
  for (std::size_t i = 0; i < extId.size(); ++i) page[0x120 + i] = extId[i];
  return page;
}

std::shared_ptr<CStgFormat> parse_page(const bytes_t& page) { return CStgFormat::Parse(page.data(), page.size()); }

TEST(StgFormatTest, Version12PageEqualsTheLayoutWithTheExternalIdInTheWindowsGuidLayout) {
  auto file = std::make_shared<storetest::fault_stg_file_t>();
  CAllocPos pos;
  const util::guid_t id("{00112233-4455-6677-8899-aabbccddeeff}");
  // The slot format is not an argument: Format derives it from the version, and the expected page
  // below holds 9 for version 12. The false becomes the initialized word 0.
  CStgFormatRW::Format(file, pos, false, "md5", 1048576, 3, 12, id);
  // First group little-endian, second and third little-endian, the rest in order.
  const bytes_t idBytes = {0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66,
                           0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
  EXPECT_EQ(file->bytes, format_layout_page(12, 0, "md5", 9, 1048576, 3, idBytes));
  // Format claims one whole page, so whatever is allocated next starts at 4096.
  EXPECT_EQ(pos.GetPos(), 4096u);
  EXPECT_EQ(file->flushes, 1);
}

TEST(StgFormatTest, SlotFormatFollowsTheVersionAndOtherVersionsAreRefusedBeforeAnyWrite) {
  // Version 7 goes with slot format 5 and the other accepted versions with 9. 0x10008 is accepted
  // although plain 8 is refused below, so the high bits are part of the version and must not be
  // masked off before the check.
  for (const std::uint32_t version : {7u, 9u, 10u, 11u, 12u, 0x10008u}) {
    auto file = std::make_shared<storetest::fault_stg_file_t>();
    CAllocPos pos;
    CStgFormatRW::Format(file, pos, true, "md5", 65536, 0, version, util::guid_t());
    EXPECT_EQ(file->bytes, format_layout_page(version, 1, "md5", version == 7 ? 5 : 9, 65536, 0, {})) << version;
  }
  for (const std::uint32_t version : {8u, 13u, 0x10007u}) {
    auto file = std::make_shared<storetest::fault_stg_file_t>();
    CAllocPos pos;
    EXPECT_EQ(
        storetest::message_of([&] { CStgFormatRW::Format(file, pos, true, "md5", 65536, 0, version, util::guid_t()); }),
        "Cannot initialize new storage with unsupported format version: [" + std::to_string(version) + "]");
    // The version check has to come before both the write and the allocation: a refused call
    // leaves an empty file and an unmoved position.
    EXPECT_TRUE(file->bytes.empty());
    EXPECT_EQ(pos.GetPos(), 0u);
  }
}

TEST(StgFormatTest, FormatRefusesAnExternalIdBeforeVersion10AndAnOverlongDigestType) {
  auto file = std::make_shared<storetest::fault_stg_file_t>();
  CAllocPos pos;
  const util::guid_t id("{00112233-4455-6677-8899-aabbccddeeff}");
  EXPECT_EQ(storetest::message_of([&] { CStgFormatRW::Format(file, pos, true, "md5", 65536, 0, 9, id); }),
            "Cannot initialize external storage [{00112233-4455-6677-8899-aabbccddeeff}]: unsupported format "
            "version [9]");
  // One character more than the 251 bytes between 0x00C and 0x107, so it would run into the slot
  // format word.
  const std::string longest(252, 'x');
  EXPECT_EQ(
      storetest::message_of([&] { CStgFormatRW::Format(file, pos, true, longest, 65536, 0, 12, util::guid_t()); }),
      "The length of the digest type is too big to store it in metadata. Digest type: [" + longest + "]");
  // Both refused calls used this file, so one check at the end shows that neither wrote to it.
  EXPECT_TRUE(file->bytes.empty());
}

// The two limits differ by one: Format accepts up to 251 characters, while building a CStgFormat
// accepts up to 250. A change to either limit shows up here, because 251 must pass the first and
// fail the second, and 250 must parse.
TEST(StgFormatTest, DigestTypeOf251BytesIsWrittenButRefusedByTheParse250Pass) {
  auto file = std::make_shared<storetest::fault_stg_file_t>();
  CAllocPos pos;
  const auto rw = CStgFormatRW::Format(file, pos, true, std::string(251, 'd'), 65536, 0, 12, util::guid_t());
  EXPECT_EQ(storetest::message_of([&] { CStgFormat::Create(*rw); }), "Invalid length of the digest type string: [251]");
  EXPECT_EQ(parse_page(format_layout_page(12, 1, std::string(250, 'd'), 9, 65536, 0, {}))->GetDigestType(),
            std::string(250, 'd'));
}

TEST(StgFormatTest, ParseReadsTheFieldsAndKeepsTheExternalIdOnlyFromVersion10) {
  // A non-zero filler, so that a null id in the version 9 check below can come from the version
  // alone and not from empty bytes.
  const bytes_t idBytes(16, 0x5A);
  const auto v12 = parse_page(format_layout_page(12, 0, "md5", 9, 1048576, 2, idBytes));
  EXPECT_EQ(v12->GetVersion(), 12u);
  EXPECT_EQ(v12->GetSlotFormat(), 9u);
  EXPECT_EQ(v12->GetStdBlockSize(), 1048576);
  EXPECT_EQ(v12->GetClusterAlign(), 2);
  // The cluster size is 512 shifted left by the alignment: 512 << 2 is 2048 here, and alignment 0
  // gives the 512 checked at the end.
  EXPECT_EQ(v12->GetClusterSize(), 2048u);
  EXPECT_EQ(v12->GetDigestType(), "md5");
  // One byte more than a full block of 1048576 rounds up to a second block.
  EXPECT_EQ(v12->GetBlockGeometry().GetBlocksCount(1048577), 2u);
  EXPECT_FALSE(v12->GetExternalStorageId().is_null());
  EXPECT_TRUE(parse_page(format_layout_page(9, 1, "md5", 9, 1048576, 0, idBytes))->GetExternalStorageId().is_null());
  EXPECT_EQ(parse_page(format_layout_page(9, 1, "md5", 9, 1048576, 0, {}))->GetClusterSize(), 512u);
}

// The default engine, counting the digests it makes.
class counted_calc_t : public io::IDigestCalc {
 public:
  // The counter is held by reference, so it must outlive each calculator made with it.
  counted_calc_t(std::uint64_t blockSize, int& digests) : m_engine(blockSize), m_digests(digests) {}
  pool::pooled_buffer_t CalcDigest(std::uint8_t contentType, const io::block::CContentBuf& content) override {
    // Counts first and then delegates, so the digest is the real engine's and can be compared with
    // the one made without a factory.
    ++m_digests;
    return m_engine.CalcDigest(contentType, content);
  }

 private:
  alglib::calc::CDigestCalcImpl m_engine;
  int& m_digests;
};

// Every storage a chain opens parses its format: with the digest layer's factory installed they
// share one zero-block digest per block size for the process instead of each digesting a zero
// block; without one each format still gets the right digest from the default engine.
TEST(StgFormatTest, ParsedFormatsShareTheInstalledFactorysZeroBlockDigest) {
  const std::uint64_t blockSize = 65536;
  const bytes_t page = format_layout_page(12, 1, "md5", 9, static_cast<std::int32_t>(blockSize), 0, {});
  // The factory is process-wide state. Setting it hands back the one installed before, which is
  // kept so that the end of the test can put it back.
  const auto previous = io::block::zero_block_digest_t::SetCalcFactory(nullptr);
  pool::byte_vector_t expected;
  // With no factory installed this digest comes from the default engine and serves as the
  // reference value for the shared one.
  parse_page(page)->GetZeroBlockDigest().GetDigest(blockSize, expected);
  ASSERT_EQ(expected.size(), 16u);

  int digests = 0;
  io::block::zero_block_digest_t::SetCalcFactory([&digests](std::uint64_t size) -> std::shared_ptr<io::IDigestCalc> {
    return std::make_shared<counted_calc_t>(size, digests);
  });
  const auto first = parse_page(page);
  const auto second = parse_page(page);
  // The count is read before either format is asked about its digest, so the single calculation
  // must already have happened while the pages were parsed.
  EXPECT_EQ(digests, 1) << "one zero-block digest for the process";
  for (const auto& format : {first, second})
    EXPECT_TRUE(format->GetZeroBlockDigest().IsZeroBlockDigest(blockSize, expected));
  // The installed lambda refers to the local counter, so it must be replaced before the test
  // returns.
  io::block::zero_block_digest_t::SetCalcFactory(previous);
}

TEST(StgFormatTest, DamagedFieldsAreRefusedNamingFieldOffsetAndValue) {
  struct case_t {
    std::int32_t blockSize;
    std::uint8_t align;
    std::int32_t digestLength;
    std::string message;
  };
  // The block size is tried just outside both ends of its range: 0 and -1 below, 134217729 (2^27 +
  // 1) above. A digest length of -1 is widened to 64 bits before it is reported, hence
  // 18446744073709551615 in the text.
  const std::vector<case_t> cases = {
      {0, 0, 3, "Invalid storage format header: standard block size at offset [267] is [0]; allowed 1 to [134217728]."},
      {-1, 0, 3,
       "Invalid storage format header: standard block size at offset [267] is [-1]; allowed 1 to [134217728]."},
      {134217729, 0, 3,
       "Invalid storage format header: standard block size at offset [267] is [134217729]; allowed 1 to "
       "[134217728]."},
      {65536, 21, 3, "Invalid storage format header: cluster alignment at offset [271] is [21]; allowed 0 to [20]."},
      {65536, 0, -1, "Invalid length of the digest type string: [18446744073709551615]"},
  };
  for (const auto& c : cases) {
    bytes_t page = format_layout_page(12, 1, "md5", 9, c.blockSize, c.align, {});
    // Overwrites the length after the page is built, so the characters stay intact and the length
    // alone is damaged. Rows with 3 write back the value already there.
    put_page_u32(page, 0x008, static_cast<std::uint32_t>(c.digestLength));
    EXPECT_EQ(storetest::message_of([&] { parse_page(page); }), c.message);
  }
  // message_of yields the text alone, so the exception type is checked separately.
  bool corrupted = false;
  try {
    parse_page(format_layout_page(12, 1, "md5", 9, 0, 0, {}));
  } catch (const CMetaCorruptedExc&) {
    corrupted = true;
  }
  EXPECT_TRUE(corrupted);
  // Both upper limits themselves are still accepted: block size 2^27 and alignment 20, where 512
  // << 20 is 2^29.
  EXPECT_EQ(parse_page(format_layout_page(12, 1, "md5", 9, 134217728, 20, {}))->GetClusterSize(),
            std::uint64_t{1} << 29);
}

TEST(StgFormatTest, InitializedIsAnyNonZeroWordAndStoreChangesOnlyThatWord) {
  auto file = std::make_shared<storetest::fault_stg_file_t>();
  CAllocPos pos;
  CStgFormatRW::Format(file, pos, false, "md5", 65536, 0, 12, util::guid_t());
  const bytes_t before = file->bytes;
  for (const std::uint32_t word : {0u, 1u, 2u, 0xFFFFFFFFu}) {
    // Patches the word in the file directly, to reach values that SetInitialized(true) does not
    // produce, since Store writes 1.
    put_page_u32(file->bytes, 4, word);
    CAllocPos at;
    const auto rw = CStgFormatRW::Open(file, at);
    EXPECT_EQ(rw->IsInitialized(), word != 0) << word;
    EXPECT_EQ(at.GetPos(), 4096u);
    EXPECT_NO_THROW(CStgFormat::Create(*rw));
  }
  // The loop leaves 0xFFFFFFFF in the word; going back to the freshly formatted image makes the
  // stored 1 a visible change from 0.
  file->bytes = before;
  CAllocPos at;
  const auto rw = CStgFormatRW::Open(file, at);
  rw->SetInitialized(true);
  rw->Store();
  bytes_t expected = before;
  put_page_u32(expected, 4, 1);
  EXPECT_TRUE(testsupport::same_bytes(file->bytes, expected));
  EXPECT_EQ(rw->GetStdBlockSize(), 65536u);
}

TEST(StgFormatTest, ShortFileFailsTheOpenWithoutMovingThePosition) {
  auto file = std::make_shared<storetest::fault_stg_file_t>();
  // Far less than the 4096 bytes of a format page, so the read cannot be completed. The position
  // must advance after a successful read, not before it.
  file->bytes.assign(100, 0);
  CAllocPos pos;
  EXPECT_ANY_THROW(CStgFormatRW::Open(file, pos));
  EXPECT_EQ(pos.GetPos(), 0u);
}

TEST(StgFormatTest, DumpHasFourLinesWithoutAnExternalId) {
  std::ostringstream out;
  // The page holds an all-zero id, so no line is printed for it; the slot format and the
  // initialized word do not appear in the dump either.
  parse_page(format_layout_page(12, 1, "md5", 9, 65536, 1, {}))->Dump(CDumpIndent(1), out);
  EXPECT_EQ(out.str(), "    Version: 12\n    Standard block size: 65536\n    Cluster align: 1\n    Digest type: md5\n");
}

}  // namespace
