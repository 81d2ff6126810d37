// SPDX-License-Identifier: GPL-3.0-or-later
// Writing legacy storages, checked by reading the files back with the independent parser.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "StgLib/stglib/kolvafs/storage.h"
#include "tests/StgLib/kolvafs/kolvafs_test_support.h"
#include "tests/StgLib/stg_test_support.h"
#include "tests/logging/log_capture.h"
#include "tests/support/exception_text.h"
#include "tests/support/temp_dir.h"

namespace stglib::kolvafs {
namespace {

using kolvafstest::all_zero;
using kolvafstest::kMiB;
using kolvafstest::md5_hex;
using kolvafstest::parse_storage;

// Writes storages through the storage class and checks the result twice: in the bytes on disk,
// which parse_storage describes as text, and through a storage object's own getters. The
// description is split into lines here, picked by prefix with lines_with and read value by value
// with field. A test usually adds files, writes blocks and calls SaveChanges before it looks at
// the bytes, because the directory reaches the file with a save. Patch blocks in a rollback
// storage are different: they are in the file as soon as they are stored.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The lines of the parser's description that start with the prefix.
std::vector<std::string> lines_with(const std::string& text, const std::string& prefix) {
  std::vector<std::string> found;
  // The prefix is compared as plain text, so callers end it with a blank where a number could go
  // on: "block 1 " does not match a line of FIB 10.
  for (const std::string& line : lines_of(text))
    if (line.compare(0, prefix.size(), prefix) == 0) found.push_back(line);
  return found;
}

// The value of "key=" in a line of the parser's description.
std::string field(const std::string& line, const std::string& key) {
  // The blank in front makes the key match as a whole word: "size" is not found inside
  // "file_size=".
  const std::size_t at = line.find(" " + key + "=");
  // A missing key gives a text that names it, so the comparison in the test fails with a readable
  // value instead of an exception.
  if (at == std::string::npos) return "<missing " + key + ">";
  // The 2 stands for the blank and the equals sign. In "fib 1 count=2" the match is at 5, the key
  // has 5 letters and the value starts at 12.
  const std::size_t start = at + key.size() + 2;
  // For the last value of a line find returns npos; the length is then larger than what is left,
  // and substr stops at the end of the line.
  return line.substr(start, line.find(' ', start) - start);
}

// Holds just the directory and the converter. The tests own their storages, so each decides by
// scope when a file is closed and opened again.
class LegacyStorageWriteTest : public testing::Test {
 protected:
  std::string Path(const std::string& name) const { return m_dir / name; }

  // A read-write storage with zlib-compressed blocks, created when missing.
  storage_ptr_t OpenWritable(const std::string& name) {
    backup::SStorageSpec spec;
    spec.path = Path(name);
    spec.compressionLevel = 9;
    return std::make_shared<storage_t>(spec, nullptr, stglog::stglog_policy_t(), "md5");
  }
  // A new object has to load everything from the file, so its answers show what was saved and not
  // what the writer still had in memory.
  storage_ptr_t OpenReadOnly(const std::string& name) {
    auto storage = std::make_shared<storage_t>(nullptr, stglog::stglog_policy_t(), "md5");
    storage->Open(Path(name), true, io::block::compression_spec_t(), storage_t::kAnyVersion);
    return storage;
  }
  // Can be called while a storage has the file open; it shows what has reached the disk so far.
  std::string Bytes(const std::string& name) const { return testsupport::read_file(Path(name)); }
  // Gives a block's plain bytes whether it was read from a storage or mirror file. They are copied
  // into the string, so the result does not depend on the buffer.
  std::string PlainOf(const stg_block_props_ptr_t& block) {
    const auto buffer = block->get_uncompressed(m_converter);
    return std::string(reinterpret_cast<const char*>(buffer->GetData()), buffer->GetDataSize());
  }
  // Writes the data as blocks of 1 MiB from file offset 0.
  static void WriteData(storage_t& storage, std::uint32_t fileId, const std::string& data) {
    // 2 MiB + 1000 bytes become blocks at 0, 1 MiB and 2 MiB, the last with 1000 bytes. Empty data
    // writes nothing.
    for (std::uint64_t at = 0; at < data.size(); at += kMiB)
      storage.WriteBlock(fileId, at, data.data() + at, std::min<std::uint64_t>(kMiB, data.size() - at), nullptr);
  }

  testsupport::temp_dir_t m_dir;
  alglib::compress::buf_compress_transformator_t m_converter{kLegacyBlockSize};
};

TEST_F(LegacyStorageWriteTest, NewStorageGrowsToHoldItsDirectoryOnTheFirstSave) {
  const storage_ptr_t storage = OpenWritable("new.ksf");
  // No SaveChanges was called yet: opening a missing file for writing already saves an empty
  // directory.
  const std::string bytes = Bytes("new.ksf");
  // 23 bytes of directory and 1200 spare bytes do not fit below the barrier of 1200.
  ASSERT_EQ(bytes.size(), 2423u);
  // With no blocks stored the barrier is the end of the file. Block data starts at the barrier or
  // behind it, and the directory has to end at least 1200 bytes before it.
  EXPECT_EQ(storage->GetBarrier(), 2423u);
  EXPECT_EQ(storage->GetDirectoryEnd(), 23u);
  EXPECT_TRUE(all_zero(bytes, 23, bytes.size()));
  EXPECT_EQ(parse_storage(bytes), "header version=1 digest=md5 size=16\ndir_end 23\nfile_size 2423\n");
}

TEST_F(LegacyStorageWriteTest, WrittenStorageReadsBackIndependentlyAndResavesIdentically) {
  // Longer than 2 MiB, so the saved file can stay below 2 MiB, as checked further down, only if
  // blocks are compressed.
  const std::string disk = stgtest::patterned(2 * kMiB + 1000, 1);
  // The second block repeats the first block of disk, to see that equal blocks of different FIBs
  // share one stored copy.
  const std::string other = stgtest::scrambled(kMiB, 2) + disk.substr(0, kMiB);
  const std::string mirror = stgtest::scrambled(kMiB + 77, 3);
  {
    const storage_ptr_t storage = OpenWritable("Job.ksf");
    const std::uint32_t diskId = storage->AddFile("vm1\\disk.vmdk", false);
    WriteData(*storage, diskId, disk);
    const std::uint32_t mirrorId = storage->AddFile("mirror.vmdk", true);
    // The low bits are the position in the FIB table, here 1, and the top bit marks an external
    // file. Mirrors and internal files count in the same table.
    EXPECT_EQ(mirrorId, 0x80000001u);
    WriteData(*storage, mirrorId, mirror);
    const std::uint32_t otherId = storage->AddFile("vm1\\other.vmdk", false);
    WriteData(*storage, otherId, other);
    storage->SaveChanges(false);
    EXPECT_FALSE(storage->IsModified());
  }
  const std::string saved = Bytes("Job.ksf");
  const std::string text = parse_storage(saved);
  EXPECT_EQ(lines_with(text, "header")[0], "header version=1 digest=md5 size=16");
  const auto fibs = lines_with(text, "fib ");
  ASSERT_EQ(fibs.size(), 3u) << text;
  // The src value is 2^64 - 1, the largest 64-bit number: it stays so until SetFibSrcFileSize is
  // called, which this test does not do.
  EXPECT_EQ(fibs[0], "fib 0 name=vm1\\disk.vmdk external=0 size=" + std::to_string(disk.size()) +
                         " attributes=0 src=18446744073709551615 count=3");
  EXPECT_EQ(fibs[1], "fib 1 name=mirror.vmdk external=1 size=" + std::to_string(mirror.size()) +
                         " attributes=0 src=18446744073709551615 count=2");
  EXPECT_EQ(fibs[2], "fib 2 name=vm1\\other.vmdk external=0 size=" + std::to_string(other.size()) +
                         " attributes=0 src=18446744073709551615 count=2");
  for (const std::string& block : lines_with(text, "block ")) EXPECT_EQ(field(block, "check"), "ok") << block;
  const auto diskBlocks = lines_with(text, "block 0 ");
  ASSERT_EQ(diskBlocks.size(), 3u);
  EXPECT_EQ(field(diskBlocks[2], "length"), "1000");
  EXPECT_EQ(field(diskBlocks[1], "digest"), md5_hex(disk.substr(kMiB, kMiB)));
  const auto mirrorBlocks = lines_with(text, "block 1 ");
  // Offsets of a mirror's blocks count in the mirror file, where the data lies uncompressed, so
  // block 1 starts at exactly 1 MiB.
  EXPECT_EQ(field(mirrorBlocks[1], "offset"), std::to_string(kMiB));
  EXPECT_EQ(field(mirrorBlocks[1], "digest"), md5_hex(mirror.substr(kMiB)));
  // The second FIB's last block is the first FIB's first: stored once.
  const auto otherBlocks = lines_with(text, "block 2 ");
  EXPECT_EQ(field(otherBlocks[1], "offset"), field(diskBlocks[0], "offset"));
  EXPECT_EQ(lines_with(text, "content 0")[0], "content 0 md5=" + md5_hex(disk));
  EXPECT_EQ(lines_with(text, "content 2")[0], "content 2 md5=" + md5_hex(other));
  EXPECT_TRUE(lines_with(text, "free ").empty());
  EXPECT_EQ(Bytes("mirror.vmdk"), mirror);
  // The blocks were stored compressed.
  EXPECT_LT(saved.size(), 2 * kMiB);

  {
    const storage_ptr_t again = OpenWritable("Job.ksf");
    // Nothing was changed, so the save has to be forced. Writing the loaded directory back must
    // give the same bytes, which shows that loading loses nothing.
    again->SaveChanges(true);
  }
  EXPECT_EQ(Bytes("Job.ksf"), saved);

  const storage_ptr_t reader = OpenReadOnly("Job.ksf");
  EXPECT_EQ(PlainOf(reader->GetKsfBlock(0, 2)), disk.substr(2 * kMiB));
  // Reading a mirror's block needs the id with the top bit, as AddFile returned it.
  EXPECT_EQ(PlainOf(reader->GetKsfBlock(0x80000001, 1)), mirror.substr(kMiB));
}

TEST_F(LegacyStorageWriteTest, GrowingDirectoryMovesTheLowestBlocksToTheEnd) {
  const std::string first = stgtest::scrambled(3000, 4);
  // Together with first this makes three blocks, written in the order 3000 bytes, 1 MiB, 500
  // bytes.
  const std::string second = stgtest::scrambled(kMiB, 5) + stgtest::scrambled(500, 6);
  {
    const storage_ptr_t storage = OpenWritable("Job.ksf");
    WriteData(*storage, storage->AddFile("first", false), first);
    WriteData(*storage, storage->AddFile("second", false), second);
    storage->SaveChanges(false);
  }
  const std::string before = parse_storage(Bytes("Job.ksf"));
  const std::uint64_t sizeBefore = Bytes("Job.ksf").size();
  std::uint64_t newBarrier = 0;
  {
    const storage_ptr_t storage = OpenWritable("Job.ksf");
    const std::uint64_t barrier = storage->GetBarrier();
    // The first block went to the end of the new 2423-byte file.
    EXPECT_EQ(barrier, 2423u);
    // A name long enough to push the directory past the first two blocks.
    log_capture_t log;
    storage->AddFile("folder\\" + std::string(4000, 'n'), false);
    storage->SaveChanges(false);
    // The two lowest blocks are the one of first and the 1 MiB block of second; the 500-byte block
    // lies behind them and can stay.
    EXPECT_NE(log.text().find("Number of blocks to relocate: [2]."), std::string::npos) << log.text();
    newBarrier = storage->GetBarrier();
    EXPECT_GE(newBarrier, storage->GetDirectoryEnd() + 1200);
  }
  const std::string bytes = Bytes("Job.ksf");
  const std::string after = parse_storage(bytes);
  const auto blocksBefore = lines_with(before, "block ");
  const auto blocksAfter = lines_with(after, "block ");
  ASSERT_EQ(blocksAfter.size(), 3u);
  // Blocks are listed FIB by FIB, and the FIB added last has none, so index i is the same block in
  // both lists.
  for (std::size_t i = 0; i < blocksAfter.size(); ++i) {
    EXPECT_EQ(field(blocksAfter[i], "check"), "ok") << blocksAfter[i];
    const std::uint64_t was = std::stoull(field(blocksBefore[i], "offset"));
    const std::uint64_t is = std::stoull(field(blocksAfter[i], "offset"));
    // A block that stood below the new barrier now lies behind the old end of the file.
    if (was < newBarrier) {
      // The moved blocks are written behind the old end, not into space further down, so their new
      // place does not overlap a block that stayed.
      EXPECT_GE(is, sizeBefore) << blocksAfter[i];
    } else
      EXPECT_EQ(is, was) << blocksAfter[i];
  }
  EXPECT_EQ(lines_with(after, "content 0")[0], lines_with(before, "content 0")[0]);
  EXPECT_EQ(lines_with(after, "content 1")[0], "content 1 md5=" + md5_hex(second));
  // Skips the 8 characters of "dir_end ", which is followed by a bare number and not by key=value,
  // so field cannot read it.
  const std::uint64_t dirEnd = std::stoull(lines_with(after, "dir_end")[0].substr(8));
  const storage_ptr_t reader = OpenReadOnly("Job.ksf");
  // The spare bytes behind the directory must be zero, although they lie past 2423, where block
  // data began before the move.
  EXPECT_TRUE(all_zero(bytes, dirEnd, dirEnd + 1200));
  EXPECT_GE(reader->GetBarrier(), dirEnd + 1200);
  EXPECT_EQ(PlainOf(reader->GetKsfBlock(0, 0)), first);
  EXPECT_EQ(PlainOf(reader->GetKsfBlock(1, 1)), second.substr(kMiB));
  EXPECT_EQ(reader->GetFibCount(), 3u);
}

TEST_F(LegacyStorageWriteTest, WritingPastAPartialLastBlockKeepsTheOldBlockInTheRollbackFirst) {
  const std::string old = stgtest::scrambled(1000, 7);
  const storage_ptr_t storage = OpenWritable("Job.ksf");
  const std::uint32_t fileId = storage->AddFile("disk", false);
  WriteData(*storage, fileId, old);
  storage->SaveChanges(false);

  const storage_ptr_t rollback = OpenWritable("Job.rbk");
  ASSERT_TRUE(rollback->IsRbkV1());
  const std::uint32_t patchId = rollback->AddFile("disk.patch2", false);
  // The directory has to be on disk before a patch block can be stored; the write further down
  // relies on this.
  rollback->SaveChanges(false);
  storage->SetRollbackStorage(rollback, static_cast<std::int32_t>(patchId));

  const std::string block = stgtest::patterned(kMiB, 8);
  // Block 0 holds 1000 bytes. A write at 2 MiB puts it in the middle of the file, where a short
  // block cannot stay, so its content goes to the rollback storage first. Blocks 0 and 1 then
  // count as padding, and the file has 3 blocks and 3 MiB.
  storage->WriteBlock(fileId, 2 * kMiB, block.data(), block.size(), nullptr);
  EXPECT_EQ(storage->GetFibBlocksCount(fileId), 3u);
  EXPECT_EQ(storage->GetFibSize(fileId), 3 * kMiB);
  // Padded positions belong to the file but have no block info, so callers must expect a null
  // pointer inside the file's size.
  EXPECT_EQ(storage->get_block_info(fileId, 0), nullptr);
  EXPECT_EQ(storage->get_block_info(fileId, kMiB), nullptr);
  EXPECT_EQ(PlainOf(storage->get_block_info(fileId, 2 * kMiB)), block);
  const auto copies = storage->GetRollbackCopies(fileId);
  // One copy, not two: block 1 did not exist before the write, so there was nothing to keep for
  // it.
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0].first, 0u);
  EXPECT_EQ(kolvafstest::hex_of(copies[0].second), md5_hex(old));
  EXPECT_TRUE(storage->HasRollbackCopy(fileId, 0));

  // The rollback file holds the old block already, without another save.
  const std::string text = parse_storage(Bytes("Job.rbk"), true);
  const auto fibs = lines_with(text, "fib ");
  ASSERT_EQ(fibs.size(), 1u) << text;
  EXPECT_EQ(field(fibs[0], "count"), "1");
  const auto blocks = lines_with(text, "block 0 ");
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(field(blocks[0], "data"), md5_hex(old));
  EXPECT_EQ(field(blocks[0], "check"), "ok");
  // The directory must still be closed by its marker after a record was added to it, or a reader
  // could not tell where it ends.
  EXPECT_EQ(lines_with(text, "terminator")[0], "terminator standard");

  const storage_ptr_t reader = OpenReadOnly("Job.rbk");
  const stg_block_props_ptr_t kept = reader->GetRbkBlock(0, 0);
  // For a patch block this is the position in the backed-up file. It cannot be a place in Job.rbk,
  // where the header lies at 0.
  EXPECT_EQ(kept->get_offset(), 0u);
  EXPECT_EQ(PlainOf(kept), old);
}

TEST_F(LegacyStorageWriteTest, ReplacingWithIdenticalDataWritesNothing) {
  const std::string data = stgtest::patterned(kMiB, 9);
  const storage_ptr_t storage = OpenWritable("Job.ksf");
  const std::uint32_t fileId = storage->AddFile("disk", false);
  WriteData(*storage, fileId, data);
  storage->SaveChanges(false);
  const storage_ptr_t rollback = OpenWritable("Job.ksr");
  rollback->SaveChanges(false);
  rollback->AddFile("disk.patch2", false);
  rollback->SaveChanges(false);
  storage->SetRollbackStorage(rollback, 0);
  // Both files are read after the last save, so any later write to either of them shows as a
  // difference.
  const std::string ksf = Bytes("Job.ksf");
  const std::string ksr = Bytes("Job.ksr");
  // Equal content is detected before anything is written: no copy goes to the rollback storage,
  // and the storage does not even count as modified.
  storage->ReplaceBlock(fileId, 0, data.data(), data.size(), nullptr);
  EXPECT_FALSE(storage->IsModified());
  EXPECT_EQ(Bytes("Job.ksf"), ksf);
  EXPECT_EQ(Bytes("Job.ksr"), ksr);

  // Different data: the old block goes to the rollback storage, the new one replaces it.
  const std::string changed = stgtest::patterned(kMiB, 10);
  storage->ReplaceBlock(fileId, 0, changed.data(), changed.size(), nullptr);
  EXPECT_EQ(PlainOf(storage->get_block_info(fileId, 0)), changed);
  // Read from the open rollback object, without saving either storage in between.
  EXPECT_EQ(PlainOf(rollback->GetRbkBlock(0, 0)), data);
}

TEST_F(LegacyStorageWriteTest, SharedBlocksAreFreedWithTheirLastFibAndTheirPlaceReused) {
  const std::string data = stgtest::scrambled(4000, 11);
  const storage_ptr_t storage = OpenWritable("Job.ksf");
  WriteData(*storage, storage->AddFile("a", false), data);
  WriteData(*storage, storage->AddFile("b", false), data);
  storage->SaveChanges(false);
  const std::uint64_t size = Bytes("Job.ksf").size();
  const std::uint64_t offset = storage->GetFib(0)->blocks[0]->get_offset();
  // Equal data is stored once, and both FIBs point to the same place in the file.
  EXPECT_EQ(storage->GetFib(1)->blocks[0]->get_offset(), offset);

  // Names are matched without regard to case, so "A" deletes "a". The FIB of "b" then moves to
  // index 0.
  storage->DeleteFile("A");
  EXPECT_EQ(storage->GetFreeBlocksCount(), 0u);
  // The block had two users and keeps one. It becomes free space only when the count drops to
  // none, with the deletion of "b".
  EXPECT_EQ(storage->GetFib(0)->blocks[0]->get_usage_count(), 1u);
  storage->DeleteFile("b");
  EXPECT_EQ(storage->GetFreeBlocksCount(), 1u);
  storage->SaveChanges(false);
  const std::string text = parse_storage(Bytes("Job.ksf"));
  const auto free = lines_with(text, "free ");
  ASSERT_EQ(free.size(), 1u);
  EXPECT_EQ(field(free[0], "offset"), std::to_string(offset));

  const std::string smaller = stgtest::scrambled(3000, 12);
  WriteData(*storage, storage->AddFile("c", false), smaller);
  // The table was empty again, so "c" is at index 0. Its 3000 bytes fit into the place left by the
  // 4000-byte block.
  EXPECT_EQ(storage->GetFib(0)->blocks[0]->get_offset(), offset);
  // The whole free block is taken; the bytes left over do not come back as a smaller free block.
  EXPECT_EQ(storage->GetFreeBlocksCount(), 0u);
  storage->SaveChanges(false);
  EXPECT_EQ(Bytes("Job.ksf").size(), size);
  const storage_ptr_t reader = OpenReadOnly("Job.ksf");
  EXPECT_EQ(PlainOf(reader->GetKsfBlock(0, 0)), smaller);
}

TEST_F(LegacyStorageWriteTest, ReleasedBlockWhoseStoredSizeRunsPastTheFileIsNotFreeSpace) {
  {
    const storage_ptr_t storage = OpenWritable("Job.ksf");
    WriteData(*storage, storage->AddFile("a", false), stgtest::scrambled(4000, 14));
    storage->SaveChanges(false);
  }
  std::string bytes = Bytes("Job.ksf");
  // Header with the FIB count (19 bytes), the entry of FIB "a" (30 bytes), the block's digest.
  const std::uint64_t offset = kolvafstest::u64_at(bytes, 19 + 30 + 16);
  // The 4 bytes changed next must lie inside the file, otherwise the replacement would make it
  // longer and not just damage a field.
  ASSERT_LT(offset + 4, bytes.size());
  // The summary size now claims a megabyte more than the file holds behind it.
  const std::uint32_t damaged = static_cast<std::uint32_t>(bytes.size() - offset + kMiB);
  // The stored size is in the first 4 bytes of the block, so only that number changes and the
  // directory stays readable.
  bytes.replace(offset, 4, std::string(reinterpret_cast<const char*>(&damaged), 4));
  testsupport::write_file(Path("Job.ksf"), bytes);

  const storage_ptr_t storage = OpenWritable("Job.ksf");
  const std::string text = testsupport::what_of([&] { storage->DeleteFile("a"); });
  EXPECT_NE(text.find("Cannot insert block into the free blocks pool. Block offset ( at the storage ): [" +
                      std::to_string(offset) + "]."),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("declares [" + std::to_string(damaged) + "] bytes"), std::string::npos) << text;
  // The block must not enter the pool: a later write that trusted its size would take space the
  // file does not have.
  EXPECT_EQ(storage->GetFreeBlocksCount(), 0u);
}

TEST_F(LegacyStorageWriteTest, PaddingGapsWithZeroBlocks) {
  const storage_ptr_t storage = OpenWritable("Job.ksf");
  const std::uint32_t fileId = storage->AddFile("disk", false);
  const std::string full = stgtest::patterned(kMiB, 13);
  WriteData(*storage, fileId, full);
  // Only block 0 exists so far, so blocks 1 and 2 are padded. That gives 4 blocks and a size of 3
  // MiB + 10 bytes.
  storage->WriteBlock(fileId, 3 * kMiB, full.data(), 10, nullptr);
  EXPECT_EQ(storage->GetFibBlocksCount(fileId), 4u);
  EXPECT_EQ(storage->GetFibSize(fileId), 3 * kMiB + 10);
  EXPECT_TRUE(storage->IsBlockExist(fileId, 0));
  EXPECT_FALSE(storage->IsBlockExist(fileId, kMiB));
  EXPECT_FALSE(storage->IsBlockExist(fileId, 2 * kMiB));
  // The position is valid although IsBlockExist says no: one asks whether the file covers the
  // offset, the other whether real data was written there.
  EXPECT_TRUE(storage->check_block_pos(fileId, kMiB));
  // Writing a padded block makes it a block of the file again.
  storage->WriteBlock(fileId, kMiB, full.data(), kMiB, nullptr);
  EXPECT_TRUE(storage->IsBlockExist(fileId, kMiB));
  EXPECT_FALSE(storage->IsBlockExist(fileId, 2 * kMiB));
  // Padding one FIB says nothing about another FIB's blocks at the same offsets.
  const std::uint32_t otherId = storage->AddFile("other", false);
  // The three blocks are equal, at offsets 0, 1 MiB and 2 MiB. The last one is where the first FIB
  // still has padding.
  WriteData(*storage, otherId, full + full + full);
  EXPECT_TRUE(storage->IsBlockExist(otherId, 2 * kMiB));
  storage->SaveChanges(false);
  const std::string text = parse_storage(Bytes("Job.ksf"));
  // Block 2 was never written, so it reads as 1 MiB of zeros between the real blocks.
  EXPECT_EQ(lines_with(text, "content 0")[0],
            "content 0 md5=" + md5_hex(full + full + std::string(kMiB, '\0') + full.substr(0, 10)));
}

TEST_F(LegacyStorageWriteTest, FileLevelRules) {
  const storage_ptr_t storage = OpenWritable("Job.ksf");
  // Index 0 with the top bit for an external file, so a mirror's id is never a small number, even
  // for the first file.
  EXPECT_EQ(storage->AddFile("A.VMDK", true), 0x80000000u);
  // The clash is found although case and kind differ: mirrors and internal files share one set of
  // names.
  const std::string text = testsupport::what_of([&] { storage->AddFile("a.vmdk", false); });
  EXPECT_EQ(text.substr(0, text.find('\n')), "file 'a.vmdk' already exists");
  EXPECT_NE(text.find("Cannot add file to the storage. File name: [a.vmdk]. Storage name: [Job.ksf]. Is mirror: "
                      "[false]."),
            std::string::npos);
  EXPECT_EQ(storage->OpenFile("a.VMDK", false, false), 0x80000000u);
  // A missing file gives the marker value and no exception, as long as creating it was not asked
  // for.
  EXPECT_EQ(storage->OpenFile("missing", false, false), storage_t::kNoFile);
  // The last argument allows creation. Folder and name are joined with a backslash, and the new
  // internal file gets index 1 without the top bit.
  EXPECT_EQ(storage->OpenFile(item_path_t{"vm", "b.vmdk", false}, true), 1u);
  EXPECT_EQ(storage->GetFib(1)->name, "vm\\b.vmdk");

  // A storage with unsaved changes saves before the FIB table grows.
  log_capture_t log;
  storage->AddFile("c", false);
  EXPECT_NE(log.text().find("Saving changes. Force changes: [false]. Modified: [true]. Storage name: [Job.ksf]."),
            std::string::npos)
      << log.text();
  storage->SaveChanges(false);
  // The first save writes the pending change, so the second finds nothing to do and logs that it
  // skips.
  storage->SaveChanges(false);
  EXPECT_NE(log.text().find("Skipping directory serialization: there is no changes. Storage: [Job.ksf]."),
            std::string::npos);

  // Deleting a mirror deletes its file and leaves the storage to be saved.
  const std::string mirror = stgtest::patterned(100, 1);
  storage->WriteBlock(0x80000000, 0, mirror.data(), mirror.size(), nullptr);
  ASSERT_TRUE(testsupport::exists(Path("A.VMDK")));
  storage->SaveChanges(false);
  // The name is given in lower case, but the file to remove is "A.VMDK", so the stored name has to
  // be used for the path.
  storage->DeleteFile("a.vmdk");
  EXPECT_FALSE(testsupport::exists(Path("A.VMDK")));
  EXPECT_TRUE(storage->IsModified());
  storage->SaveChanges(false);
  const auto fibs = lines_with(parse_storage(Bytes("Job.ksf")), "fib ");
  ASSERT_EQ(fibs.size(), 2u);
  // The table closes up after the deletion: the former index 1 is now 0, so ids taken before a
  // deletion may name another file.
  EXPECT_EQ(field(fibs[0], "name"), "vm\\b.vmdk");
}

TEST_F(LegacyStorageWriteTest, ReadOnlyStorageRefusesEveryChange) {
  {
    const storage_ptr_t storage = OpenWritable("Job.ksf");
    WriteData(*storage, storage->AddFile("disk", false), "abc");
    storage->SaveChanges(false);
  }
  const std::string bytes = Bytes("Job.ksf");
  const storage_ptr_t storage = OpenReadOnly("Job.ksf");
  EXPECT_EQ(testsupport::first_msg_of([&] { storage->AddFile("x", false); }), "kolvafs is readonly!");
  EXPECT_EQ(testsupport::first_msg_of([&] { storage->DeleteFile("disk"); }), "kolvafs is readonly!");
  EXPECT_EQ(testsupport::first_msg_of([&] { storage->WriteBlock(0, kMiB, "x", 1, nullptr); }), "kolvafs is readonly!");
  stg_block_props_t block(0, "y", 1);
  // ChangeBlock and WriteOrChangeBlock can be called directly, so they have to refuse by
  // themselves and not rely on WriteBlock's check.
  EXPECT_EQ(testsupport::first_msg_of([&] { storage->ChangeBlock(*storage->GetFib(0), block); }),
            "kolvafs is readonly!");
  EXPECT_EQ(testsupport::first_msg_of([&] { storage->WriteOrChangeBlock(0, block); }), "kolvafs is readonly!");
  // The refusals must come before any change in memory, otherwise the object would show a state
  // that its file does not have.
  EXPECT_FALSE(storage->IsModified());
  EXPECT_EQ(storage->GetFibCount(), 1u);
  // Saving is no error on a read-only storage without changes; it just leaves the file alone.
  storage->SaveChanges(false);
  EXPECT_EQ(Bytes("Job.ksf"), bytes);
}

TEST_F(LegacyStorageWriteTest, PatchBlocksNeedAVersionOneRbkAndASavedDirectory) {
  const storage_ptr_t ksf = OpenWritable("Job.ksf");
  const std::uint32_t fileId = ksf->AddFile("disk", false);
  stg_block_props_t block(0, "abc", 3);
  // A .ksf storage is no rollback storage, so the call is refused whatever the file id.
  const std::string text = testsupport::what_of([&] { ksf->StorePatchBlock(fileId, block); });
  EXPECT_EQ(text.substr(0, text.find('\n')),
            "Storage either is not a rollback storage or storage version is not supported. Storage: [" +
                Path("Job.ksf") + "].");

  storage_ptr_t rbk = OpenWritable("Job.rbk");
  rbk->AddFile("first.patch2", false);
  rbk->AddFile("second.patch2", false);
  rbk->SaveChanges(false);
  // Index 0 is not the last of the two FIBs, and only the last one can take more blocks.
  EXPECT_NE(testsupport::what_of([&] { rbk->StorePatchBlock(0, block); }).find("last file"), std::string::npos);
  rbk->StorePatchBlock(1, block);
  stg_block_props_t next(kMiB, "defg", 4);
  // The FIB takes its second block with no save in between; the bytes read next already hold both.
  rbk->StorePatchBlock(1, next);
  const std::string text2 = parse_storage(Bytes("Job.rbk"), true);
  EXPECT_EQ(field(lines_with(text2, "fib 1")[0], "count"), "2") << text2;
  // The parser joins the blocks as stored, so the short first block is followed directly by the
  // second, without padding up to 1 MiB.
  EXPECT_EQ(lines_with(text2, "content 1")[0], "content 1 md5=" + md5_hex("abcdefg"));
  // One writer of a file at a time: a Windows open shares no writes.
  rbk.reset();

  // A new object has written no stop marker yet.
  {
    const storage_ptr_t reopened = OpenWritable("Job.rbk");
    // The file itself was saved before, but what counts is a save by this very object since it
    // opened the file.
    EXPECT_NE(testsupport::what_of([&] { reopened->StorePatchBlock(1, block); }).find("must be saved"),
              std::string::npos);
  }
  // Nor has an object that wrote one into another file before it opened this one.
  storage_ptr_t other = OpenWritable("Other.rbk");
  other->AddFile("only.patch2", false);
  other->SaveChanges(false);
  // The object is used again for another file, so what it remembers of its save of Other.rbk must
  // not carry over.
  other->Open(Path("Job.rbk"), false, io::block::compression_spec_t(), storage_t::kAnyVersion);
  const std::string before = Bytes("Job.rbk");
  const std::string refused = testsupport::what_of([&] { other->StorePatchBlock(1, block); });
  EXPECT_NE(refused.find("must be saved"), std::string::npos) << refused;
  // The refusal must come before any byte is written, as the object does not know where the marker
  // of this file is.
  EXPECT_EQ(Bytes("Job.rbk"), before);
  other.reset();
  // A save that shrinks the directory wipes the records behind the new marker.
  const storage_ptr_t shrinking = OpenWritable("Job.rbk");
  shrinking->DeleteFile("first.patch2");
  shrinking->SaveChanges(false);
  const storage_ptr_t reader = OpenReadOnly("Job.rbk");
  // The remaining patch is at index 0 now and keeps both blocks, including the ones stored after
  // the last full save.
  EXPECT_EQ(reader->GetFibBlocksCount(0), 2u);
  EXPECT_EQ(PlainOf(reader->GetRbkBlock(0, 1)), "defg");
}

TEST_F(LegacyStorageWriteTest, UnsavedChangesAreLostWithAWarning) {
  {
    const storage_ptr_t storage = OpenWritable("Job.ksf");
    storage->SaveChanges(false);
  }
  const std::string bytes = Bytes("Job.ksf");
  // Created outside the inner scope, because the warning is logged when the storage is destroyed
  // at the end of it.
  log_capture_t log;
  {
    const storage_ptr_t storage = OpenWritable("Job.ksf");
    storage->AddFile("disk", false);
  }
  EXPECT_NE(log.text().find("There are changes in backup storage that were not saved. Storage: [Job.ksf]."),
            std::string::npos);
  // Destroying the object does not save: the new file entry is gone and the bytes are those of the
  // last save.
  EXPECT_EQ(Bytes("Job.ksf"), bytes);
}

}  // namespace
}  // namespace stglib::kolvafs
