// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/internal/meta/records/block_descriptors.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "StgLib/stglib/shared/util/meta_dump.h"
#include "core/util/text_table.h"
#include "tests/StgLib/tstg/internal/meta/meta_test_support.h"
#include "tests/logging/log_capture.h"
#include "tests/support/exception_text.h"

namespace stglib::tstg {
namespace {

using metatest::digest;
using metatest::digest_hex;
using metatest::hex_of;
using metatest::keyset;
using metatest::keyset_hex;
using metatest::zeroed;
using testing::HasSubstr;

// Puts a value in JSON quotes without escaping, which is enough for the hex strings passed here.
std::string q(const std::string& text) { return "\"" + text + "\""; }

// Every record kind, made through the accessors from zeroed storage, against
// the same values written by the fixture builder from the byte layouts.
TEST(BlockDescriptorsTest, RecordsMatchBytesWrittenFromTheLayout) {
  std::string ours;
  std::string json = "[";
  // Grows both sides in step, so the n-th record must match the n-th JSON item. The comma is left
  // out while json still holds only the opening bracket.
  auto add = [&](const std::string& mine, const std::string& item) {
    ours += mine;
    if (json.size() > 1) json += ",";
    json += item;
  };

  // hex_of covers all sizeof(T) bytes, so bytes an Init call leaves alone are compared too; zeroed
  // storage gives them a known value.
  auto fibSparse = zeroed<SFibBlockDescriptor>();
  fibSparse.InitSparse(4096, digest(1));
  add(hex_of(fibSparse), R"({"fib":{"size":4096,"type":1,"digest":)" + q(digest_hex(1)) + R"(,"data":0,"flags":1}})");

  // Differs from the sparse record above in its flags: 0 here, 1 there.
  auto fibNoMark = zeroed<SFibBlockDescriptor>();
  fibNoMark.InitSparseNoMark(100, digest(2));
  add(hex_of(fibNoMark), R"({"fib":{"size":100,"type":1,"digest":)" + q(digest_hex(2)) + R"(,"data":0,"flags":0}})");

  // The V7 form takes a key set as its last argument, and its item gains a keyset field.
  auto fibStored = zeroed<SFibBlockDescriptorV7>();
  fibStored.InitStored(1048576, digest(3), 77, keyset(1));
  add(hex_of(fibStored), R"({"fib":{"size":1048576,"type":0,"digest":)" + q(digest_hex(3)) +
                             R"(,"data":77,"flags":1,"keyset":)" + q(keyset_hex(1)) + "}}");

  auto fibArchived = zeroed<SFibBlockDescriptorV7>();
  // The largest 32-bit archive value, expected as 4294967295 in the wider data field with no sign
  // extension.
  fibArchived.InitArchived(65536, 0xFFFFFFFF, digest(4), keyset(2));
  add(hex_of(fibArchived), R"({"fib":{"size":65536,"type":3,"digest":)" + q(digest_hex(4)) +
                               R"(,"data":4294967295,"flags":1,"keyset":)" + q(keyset_hex(2)) + "}}");

  auto fibBlob = zeroed<SFibBlockDescriptorV7>();
  // All three blob fields at their limits: the value fills 26 bits, the blob id 16, and the offset
  // is 0x3FFFFF units of 512 bytes, which fills 22, together 64 bits. The null key set is expected
  // as 16 zero bytes.
  fibBlob.InitBlockInBlob(512, 0x3FFFFFF, 65535, 0x7FFFFE00, digest(5), nullptr);
  add(hex_of(fibBlob), R"({"fib":{"size":512,"type":4,"digest":)" + q(digest_hex(5)) +
                           R"(,"value":67108863,"blob":65535,"offset":2147483136,"flags":1,"keyset":)" +
                           q(std::string(32, '0')) + "}}");

  auto fibBlobMixed = zeroed<SFibBlockDescriptor>();
  // Mixed bit patterns show a shifted or swapped field, which the nearly uniform ones of the limit
  // case above could hide.
  fibBlobMixed.InitBlockInBlob(7, 0x2A5A5A5, 0x9C3B, 0x3A5A5A00, digest(6));
  add(hex_of(fibBlobMixed), R"({"fib":{"size":7,"type":4,"digest":)" + q(digest_hex(6)) +
                                R"(,"value":44410277,"blob":39995,"offset":978999808,"flags":1}})");

  auto fibBlobReserved = zeroed<SFibBlockDescriptorV7>();
  // Takes no blob id or offset, since the place in a blob is not chosen yet; the item names only
  // the value.
  fibBlobReserved.InitBlockInBlobReserved(100, 0x2ABCDEF, digest(7), keyset(3));
  add(hex_of(fibBlobReserved), R"({"fib":{"size":100,"type":5,"digest":)" + q(digest_hex(7)) +
                                   R"(,"value":44813807,"flags":1,"keyset":)" + q(keyset_hex(3)) + "}}");

  auto patchSparse = zeroed<SPatchBlockDescriptor>();
  // Patch descriptors take the FIB index first. A sparse patch block has no store block, so its
  // data is expected as 2^64 - 1, all bits set.
  patchSparse.InitSparse(9, 4096, digest(8));
  add(hex_of(patchSparse),
      R"({"patch":{"size":4096,"type":1,"digest":)" + q(digest_hex(8)) + R"(,"data":18446744073709551615,"fib":9}})");

  auto patchStored = zeroed<SPatchBlockDescriptorV7>();
  patchStored.InitStored(10, 2048, digest(9), 123456789012ULL, keyset(4));
  add(hex_of(patchStored), R"({"patch":{"size":2048,"type":0,"digest":)" + q(digest_hex(9)) +
                               R"(,"data":123456789012,"fib":10,"keyset":)" + q(keyset_hex(4)) + "}}");

  auto patchReserved = zeroed<SPatchBlockDescriptorV7>();
  // Only the FIB index is known at this point: size and digest stay zero and data has all bits
  // set.
  patchReserved.InitReserved(11);
  add(hex_of(patchReserved), R"({"patch":{"size":0,"type":2,"digest":)" + q(std::string(32, '0')) +
                                 R"(,"data":18446744073709551615,"fib":11,"keyset":)" + q(std::string(32, '0')) + "}}");

  auto patchArchived = zeroed<SPatchBlockDescriptor>();
  // The first block id needs more than 32 bits, so SetArchived must replace the whole data field:
  // a leftover high part would make it differ from 3735928559. Size, digest and FIB index stay as
  // InitStored wrote them.
  patchArchived.InitStored(12, 4096, digest(10), 0x123456789ULL);
  patchArchived.SetArchived(0xDEADBEEF);
  add(hex_of(patchArchived),
      R"({"patch":{"size":4096,"type":3,"digest":)" + q(digest_hex(10)) + R"(,"data":3735928559,"fib":12}})");

  auto stgShort = zeroed<SStgBlockDescriptor>();
  // The arguments run deduplication, compression, offset, allocated size, compressed size, source
  // size, digest, usage. The offset is above 32 bits, so a truncated one would show.
  stgShort.Init(true, 7, 0x123456789AULL, 1052672, 700000, 1048576, digest(11), 3);
  add(hex_of(stgShort), R"({"stg":{"format":4,"usage":3,"offset":78187493530,"alloc":1052672,"dedup":1,"digest":)" +
                            q(digest_hex(11)) + R"(,"compression":7,"csize":700000,"ssize":1048576}})");

  auto stgV7 = zeroed<SStgBlockDescriptorV7>();
  // The usage counter is at 0x7FFFFFFF, the value at which CanAddRef() turns false.
  stgV7.Init(false, 255, 8192, 4096, 4000, 4096, digest(12), 0x7FFFFFFF, keyset(5));
  add(hex_of(stgV7), R"({"stg":{"format":4,"usage":2147483647,"offset":8192,"alloc":4096,"dedup":0,"digest":)" +
                         q(digest_hex(12)) + R"(,"compression":255,"csize":4000,"ssize":4096,"keyset":)" +
                         q(keyset_hex(5)) + "}}");

  auto stgV2 = zeroed<SStgBlockDescriptor>();
  // Format 2 takes no compression type and no compressed or source size, so the item names none.
  stgV2.InitV2(true, 5, 65536, 4096, digest(13));
  add(hex_of(stgV2),
      R"({"stg":{"format":2,"usage":5,"offset":65536,"alloc":4096,"dedup":1,"digest":)" + q(digest_hex(13)) + "}}");

  auto stgV1 = zeroed<SStgBlockDescriptor>();
  // Format 1 takes just an offset and a digest; the usage counter is expected as 1 and the
  // allocated size as 4294967295.
  stgV1.InitV1(131072, digest(14));
  add(hex_of(stgV1), R"({"stg":{"format":1,"usage":1,"offset":131072,"alloc":4294967295,"dedup":0,"digest":)" +
                         q(digest_hex(14)) + "}}");

  auto stgPlain = zeroed<SStgBlockDescriptorV7>();
  // A plain record has usage 0 and no digest; the blocks table shows such a record as free.
  stgPlain.InitPlain(262144, 8192);
  add(hex_of(stgPlain),
      R"({"stg":{"format":4,"usage":0,"offset":262144,"alloc":8192,"keyset":)" + q(std::string(32, '0')) + "}}");

  auto dedup = zeroed<SDedupRec>();
  dedup.Init(digest(15), 987654321);
  add(hex_of(dedup), R"({"dedup":{"digest":)" + q(digest_hex(15)) + R"(,"block":987654321}})");

  auto freeRec = zeroed<SFreeBlockRec>();
  // The block id is 2^32 + 7, so a field cut to 32 bits would come out as 7.
  freeRec.Init(4096, 0x100000007ULL);
  add(hex_of(freeRec), R"({"free":{"size":4096,"block":4294967303}})");

  // The builder runs once for the whole list, and one comparison covers every record. A record of
  // the wrong size shifts all that follow it, so look at the first difference.
  json += "]";
  EXPECT_EQ(ours, metatest::hex(metatest::build(json)));
}

TEST(BlockDescriptorsTest, BlobLocationLimitsPackAndUnpackUnchanged) {
  auto record = zeroed<SFibBlockDescriptorV7>();
  // Each part is at its largest accepted value, so an overlap between neighbouring bit fields
  // would change what is read back.
  record.InitBlockInBlob(4096, 0x3FFFFFF, 65535, 0x7FFFFE00, digest(1), keyset(1));
  const SBlobLocation unpacked = UnpackBlobLocation(record.locationData);
  EXPECT_EQ(unpacked.value, 0x3FFFFFFu);
  EXPECT_EQ(unpacked.blobId, 65535u);
  EXPECT_EQ(unpacked.offset, 0x7FFFFE00u);

  // 0x4000000 is bit 26 alone, one past the 26-bit value field. It is masked to 0 rather than
  // refused, and must not spill into the blob id or offset next to it.
  record.SetBlockInBlob(0x4000000, 1, 512);
  EXPECT_EQ(UnpackBlobLocation(record.locationData).value, 0u) << "bits above bit 25 are dropped";
  EXPECT_EQ(UnpackBlobLocation(record.locationData).blobId, 1u);
  EXPECT_EQ(UnpackBlobLocation(record.locationData).offset, 512u);

  // Only the value is passed; blob id and offset read back as their maximums, not as the 1 and 512
  // set before.
  record.SetBlockInBlobReserved(0x1234567);
  EXPECT_TRUE(record.location.IsBlockInBlobReserved());
  const SBlobLocation reserved = UnpackBlobLocation(record.locationData);
  EXPECT_EQ(reserved.value, 0x1234567u);
  EXPECT_EQ(reserved.blobId, 65535u);
  EXPECT_EQ(reserved.offset, 0x7FFFFE00u);
}

TEST(BlockDescriptorsTest, RefusedBlobLocationsWriteNothing) {
  struct case_t {
    std::uint64_t blobId;
    std::uint64_t offset;
    std::string message;
  };
  // Each case breaks one rule. 65536 is one past the largest blob id; 0x7FFFFE00 + 512 is
  // 2147483648, aligned but past the largest offset; 511 is in range but not a multiple of 512.
  const case_t cases[] = {
      {65536, 0, "BlobId value cannot exceed maximum: blobId: 65536, maximum: 65535"},
      {1, 0x7FFFFE00ULL + 512, "Block in blob offset 2147483648 cannot exceed maximum 2147483136"},
      {1, 511, "Block in blob offset 511 must be aligned to 512 bytes."},
  };
  for (const auto& c : cases) {
    auto record = zeroed<SFibBlockDescriptorV7>();
    // Starting from a stored record with real contents makes a partial write of type or location
    // data visible.
    record.InitStored(4096, digest(2), 42, keyset(1));
    const std::string before = hex_of(record);
    EXPECT_THAT(testsupport::what_of([&] { record.SetBlockInBlob(5, c.blobId, c.offset); }), HasSubstr(c.message));
    EXPECT_EQ(hex_of(record), before);
    // The Init form must check the location before it writes size 9 or the digest, so the record
    // has to stay all zero.
    auto fresh = zeroed<SFibBlockDescriptor>();
    EXPECT_THAT(testsupport::what_of([&] { fresh.InitBlockInBlob(9, 5, c.blobId, c.offset, digest(3)); }),
                HasSubstr(c.message));
    EXPECT_EQ(hex_of(fresh), hex_of(zeroed<SFibBlockDescriptor>()));
  }
}

TEST(BlockDescriptorsTest, ArchiveValuesAndLocationQueries) {
  auto fib = zeroed<SFibBlockDescriptor>();
  fib.InitStored(4096, digest(1), 1234);
  std::uint64_t blockId = 0;
  EXPECT_EQ(fib.GetLocation(blockId), SBlockLocation::kStored);
  EXPECT_EQ(blockId, 1234u);
  EXPECT_THAT(testsupport::what_of([&] { fib.GetArchId(); }), HasSubstr("Block is not archived."));

  // The value lives in the record but is not a store block id, so GetLocation() must overwrite the
  // 1234 left in blockId with kNoBlockId.
  fib.SetReserved(0xCAFE);
  EXPECT_EQ(fib.GetLocation(blockId), SBlockLocation::kReserved);
  EXPECT_EQ(blockId, kNoBlockId);
  EXPECT_EQ(fib.GetArchId(), 0xCAFEu) << "a reserved FIB block answers its 32-bit value";

  fib.SetArchived(0x12345678);
  const std::string before = hex_of(fib);
  // 0x100000000 is one more than 32 bits hold. The cast has to fail before anything is written, or
  // the earlier archive value would be lost.
  const std::string error = testsupport::what_of([&] { fib.SetArchived(0x100000000ULL); });
  EXPECT_THAT(error, HasSubstr("Unable to cast value from ["));
  EXPECT_THAT(error, HasSubstr("Value: [4294967296]"));
  EXPECT_EQ(hex_of(fib), before) << "type and location data stay";
  EXPECT_EQ(fib.GetArchId(), 0x12345678u);

  // Patch blocks are stricter than FIB blocks: GetArchId() refuses a reserved one and answers only
  // after SetArchived().
  auto patch = zeroed<SPatchBlockDescriptor>();
  patch.InitReserved(3);
  patch.SetReserved(77);
  EXPECT_THAT(testsupport::what_of([&] { patch.GetArchId(); }), HasSubstr("Block is not archived."));
  patch.SetArchived(78);
  EXPECT_EQ(patch.GetArchId(), 78u);
}

TEST(BlockDescriptorsTest, FlagsKeySetsAndReferenceLimits) {
  auto fib = zeroed<SFibBlockDescriptorV7>();
  fib.InitStored(4096, digest(1), 5, nullptr);
  EXPECT_TRUE(fib.IsWritten());
  EXPECT_FALSE(fib.GetKeySetId()) << "an all-zero id is no key set";
  // Pending commit and written are separate flags: setting and clearing the first leaves the
  // second as InitStored set it, while ClearFlags() drops the written flag too.
  fib.SetPendingCommit();
  EXPECT_TRUE(fib.IsPendingCommit());
  fib.ClearPendingCommit();
  EXPECT_FALSE(fib.IsPendingCommit());
  EXPECT_TRUE(fib.IsWritten());
  fib.ClearFlags();
  EXPECT_FALSE(fib.IsWritten());
  fib.SetKeySetId(keyset(9));
  ASSERT_TRUE(fib.GetKeySetId());
  EXPECT_EQ(fib.GetKeySetId()->ToString(), keyset_hex(9));

  auto stg = zeroed<SStgBlockDescriptorV7>();
  // The counter starts one below its limit, so one more reference is still allowed.
  stg.Init(false, 7, 0, 4096, 100, 4096, digest(2), 0x7FFFFFFE, nullptr);
  EXPECT_TRUE(stg.CanAddRef());
  EXPECT_FALSE(stg.GetKeySetId());
  stg.usageCounter = 0x7FFFFFFF;
  EXPECT_FALSE(stg.CanAddRef()) << "a counter of 0x7FFFFFFF takes no more references";
  EXPECT_FALSE(stg.IsLegacyFormat());
  EXPECT_TRUE(stg.HasSize());
  // Reuses the same record: the older format has no sizes, so HasSize() turns false along with the
  // change to a legacy format.
  stg.InitV1(0, digest(3));
  EXPECT_TRUE(stg.IsLegacyFormat());
  EXPECT_FALSE(stg.HasSize());
}

TEST(BlockDescriptorsTest, WrongDigestLengthLeavesStoreDescriptorUnchanged) {
  auto stg = zeroed<SStgBlockDescriptor>();
  // The plain record gives known contents, and the offset and sizes passed to Init below differ
  // from them, so a field written before the digest check would show.
  stg.InitPlain(4096, 8192);
  const std::string before = hex_of(stg);
  const std::vector<std::uint8_t> shortDigest(15, 1);
  // The text must hold both the cause, a digest of 15 bytes instead of 16, and the outer message
  // that says what was being done.
  const std::string error = testsupport::what_of([&] { stg.Init(false, 7, 1, 2, 3, 4, SDigestBytes(shortDigest), 1); });
  EXPECT_THAT(error, HasSubstr("invalid length: [15]"));
  EXPECT_THAT(error, HasSubstr("Failed to initialize data block descriptor."));
  EXPECT_EQ(hex_of(stg), before);
}

// Splits a table line at its bars and trims leading spaces only, so padding after a value would
// remain. "|  17|   |" gives "17" and an empty string; the closing bar adds no further cell.
std::vector<std::string> cells_of(const std::string& line) {
  std::vector<std::string> cells;
  std::stringstream in(line);
  std::string cell;
  std::getline(in, cell, '|');  // before the first bar
  while (std::getline(in, cell, '|')) {
    const auto first = cell.find_first_not_of(' ');
    cells.push_back(first == std::string::npos ? "" : cell.substr(first));
  }
  return cells;
}

TEST(BlockDescriptorsTest, BlocksTableRowsShowUsedAndFreeBlocks) {
  std::ostringstream out;
  util::text_table_t table(out, "|");
  AddBlocksTableColumns(table);
  table.print_header();

  // Compression type 5 has no name in the table and is shown as "**".
  auto odd = zeroed<SStgBlockDescriptorV7>();
  odd.Init(true, 5, 8192, 4096, 3000, 4096, digest(0xA0), 2, keyset(7));
  odd.DumpRow(table, 17);
  // Type 255 leaves the compression cell empty, and a V7 record without a key set shows "null".
  auto none = zeroed<SStgBlockDescriptorV7>();
  none.Init(false, 255, 12288, 4096, 4096, 4096, digest(0xB0), 1, nullptr);
  none.DumpRow(table, 18);
  // A plain record gets the star in the Free column, and only its format, offset and allocated
  // size are filled in.
  auto freed = zeroed<SStgBlockDescriptorV7>();
  freed.InitPlain(16384, 4096);
  freed.DumpRow(table, 19);
  // The short record has no key set field, so its last cell is empty instead of "null". Type 7 is
  // shown as LZ4.
  auto shortRecord = zeroed<SStgBlockDescriptor>();
  shortRecord.Init(false, 7, 20480, 4096, 1000, 4096, digest(0xC0), 1);
  shortRecord.DumpRow(table, 20);

  std::vector<std::string> lines;
  std::stringstream text(out.str());
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(cells_of(lines[1]), (std::vector<std::string>{"Block ID", "Free", "Format", "Stg. offset", "Alloc size",
                                                          "Deduplication", "Usage cntr.", "Digest", "Compression type",
                                                          "Compressed size", "Source size", "KeySet ID"}));
  EXPECT_EQ(cells_of(lines[3]), (std::vector<std::string>{"17", "", "4", "8192", "4096", "X", "2", digest_hex(0xA0),
                                                          "**", "3000", "4096", keyset_hex(7)}));
  EXPECT_EQ(cells_of(lines[4]), (std::vector<std::string>{"18", "", "4", "12288", "4096", "", "1", digest_hex(0xB0), "",
                                                          "4096", "4096", "null"}));
  EXPECT_EQ(cells_of(lines[5]),
            (std::vector<std::string>{"19", "*", "4", "16384", "4096", "", "", "", "", "", "", ""}));
  EXPECT_EQ(cells_of(lines[6]), (std::vector<std::string>{"20", "", "4", "20480", "4096", "", "1", digest_hex(0xC0),
                                                          "LZ4", "1000", "4096", ""}));
}

TEST(BlockDescriptorsTest, IndexRecordsOrderAndDump) {
  std::vector<SFreeBlockRec> records(3);
  records[0].Init(4096, 7);
  records[1].Init(4096, 3);
  records[2].Init(512, 9);
  // Less() orders by size, then by block id: (512, 9), (4096, 3), (4096, 7). The size decides
  // although 9 is the largest id.
  std::sort(records.begin(), records.end(), [](const auto& a, const auto& b) { return a.Less(b); });
  EXPECT_EQ(records[0].GetBlockId(), 9u);
  EXPECT_EQ(records[1].GetBlockId(), 3u);
  EXPECT_EQ(records[2].GetBlockId(), 7u);

  std::ostringstream out;
  // Each indent level is four spaces, and every Dump() ends its own line.
  records[1].Dump(CDumpIndent(1), out);
  auto dedup = zeroed<SDedupRec>();
  dedup.Init(digest(0xF0), 44);
  dedup.Dump(CDumpIndent(2), out);
  EXPECT_EQ(out.str(), "    (4096, 3)\n        (" + digest_hex(0xF0) + ", 44)\n");

  // The capture has to exist before Log() is called to receive the line.
  log_capture_t log;
  records[0].Log(CDumpIndent(0));
  EXPECT_THAT(log.text(), HasSubstr("(512, 9)"));
}

TEST(BlockDescriptorsTest, LocationNamesAndForms) {
  // Type values index this list; 6 is one past the last named type and must give "unknown" instead
  // of reading out of range.
  const char* names[] = {"Normal", "Sparse", "Reserved", "Archived", "BlockInBlob", "BlockInBlobReserved", "unknown"};
  for (std::uint8_t type = 0; type < 7; ++type) EXPECT_STREQ(SBlockLocation::GetName(type), names[type]);
  // The V7 descriptor versions are not a plain threshold: 8 is excluded although 7 and 9 are in,
  // while 0x10008 counts as V7 even though its low 16 bits are 8.
  for (std::int32_t version : {7, 9, 10, 11, 12, 0x10008}) EXPECT_TRUE(IsV7DescriptorVersion(version)) << version;
  for (std::int32_t version : {4, 5, 6, 8}) EXPECT_FALSE(IsV7DescriptorVersion(version)) << version;
  // The blocks table follows its own rule: version 8 uses the V7 form there but not for
  // descriptors, so the two checks are not interchangeable.
  EXPECT_TRUE(IsV7BlocksTableVersion(8));
  EXPECT_FALSE(IsV7BlocksTableVersion(6));
}

}  // namespace
}  // namespace stglib::tstg
