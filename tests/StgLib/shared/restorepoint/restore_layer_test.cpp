// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/shared/restorepoint/restore_layer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/StgLib/shared/stgfile/mem_extent.h"
#include "tests/StgLib/stg_test_support.h"
#include "tests/support/bytes.h"
#include "tests/support/exception_text.h"

namespace stglib::shared {
namespace restore_layer_test {

using io::block::data_block_ref_t;
using testsupport::first_msg_of;

// Gives 16 consecutive byte values, so digest_of(2) holds 2 to 17 and different starts give
// different digests.
std::vector<char> digest_of(std::uint8_t first) {
  std::vector<char> digest(16);
  for (int i = 0; i < 16; ++i) digest[i] = static_cast<char>(first + i);
  return digest;
}

// Records the arguments of each archive read and answers with an empty block.
class recording_arch_reader_t : public IArchBlockReader {
 public:
  // Each call becomes one line of text, so a test can compare all arguments and their order at
  // once. The digest is noted by its size and the key set by its presence, not by their contents.
  data_block_ref_t ReadArchBlock(std::uint64_t blockIndex, std::uint32_t blockSize, std::uint32_t storedSize,
                                 const pool::pooled_buffer_t& digest,
                                 const std::shared_ptr<crypto::CKeySetId>& keySetId, std::uint32_t mode,
                                 const std::string& blockVersion) override {
    calls.push_back("arch " + std::to_string(blockIndex) + " " + std::to_string(blockSize) + " " +
                    std::to_string(storedSize) + " digest " + std::to_string(digest.size()) + " key " +
                    (keySetId ? "yes" : "no") + " mode " + std::to_string(mode) + " version " + blockVersion);
    return Answer();
  }
  // Serves blocks that lie inside a larger blob. The line starts with "blob" instead of "arch",
  // which shows which of the two methods the layer chose.
  data_block_ref_t ReadArchBlockInBlock(std::uint64_t blockIndex, std::uint32_t blobId, std::uint32_t offsetInBlob,
                                        std::uint32_t blockSize, std::uint32_t lengthInBlob,
                                        const pool::pooled_buffer_t& digest,
                                        const std::shared_ptr<crypto::CKeySetId>& keySetId,
                                        std::uint32_t mode) override {
    calls.push_back("blob " + std::to_string(blockIndex) + " " + std::to_string(blobId) + " " +
                    std::to_string(offsetInBlob) + " " + std::to_string(blockSize) + " " +
                    std::to_string(lengthInBlob) + " digest " + std::to_string(digest.size()) + " key " +
                    (keySetId ? "yes" : "no") + " mode " + std::to_string(mode));
    return Answer();
  }

  // Both methods append to the same list, so it also keeps the order of calls between them.
  std::vector<std::string> calls;

 private:
  // The tests using this reader look at the arguments only, so a block without content is enough
  // of an answer.
  static data_block_ref_t Answer() {
    return io::block::CDataBlock::Create(0, 0xFF, io::block::AllocContentBuf(0), {}, nullptr);
  }
};

// Each call makes a new object with the same bytes, so a test must compare key sets by value and
// not by pointer.
std::shared_ptr<crypto::CKeySetId> key_set_id() {
  crypto::CKeySetId::raw_t raw;
  raw.fill(0x42);
  return std::make_shared<crypto::CKeySetId>(raw);
}

class RestoreLayerTest : public testing::Test {
 protected:
  // The extent is 8192 bytes of the same letter, with a path set because the layer's error texts
  // and GetStgLayerPath show it.
  RestoreLayerTest() : m_extent(std::make_shared<stgtest::mem_extent_t>(std::string(8192, 'b'))) {
    m_extent->path = "/backups/chain/vm.ksf";
  }

  std::shared_ptr<stgtest::mem_extent_t> m_extent;
};

TEST_F(RestoreLayerTest, StoredBlocksGoToTheDataBlockReaderWithTheirDigestAndKeySet) {
  CRestoreLayer layer(m_extent, std::make_shared<CDataBlockReader>(1048576, 0), nullptr, 1048576, 5000);
  SBlockRestoreDescriptor descriptor;
  // The piece takes 100 bytes in storage and 512 when unpacked; the 100 is what
  // GetCompressedDataSize must give back. GetBlockSource only fetches the block here, so the
  // content need not unpack to anything.
  descriptor.InitDataBlock(0, SDataBlockRef::InitInBlock(512, 0xFF, 100, 512, 100), pool::pooled_buffer_t(digest_of(1)),
                           key_set_id());
  data_block_ref_t block = layer.GetBlockSource(descriptor, EReadNow);
  EXPECT_EQ(block->GetCompressedDataSize(), 100u);
  EXPECT_TRUE(block->HasDigest());
  // The descriptor's own key set comes from another call of key_set_id(), hence Equals.
  EXPECT_TRUE(block->GetKeySetId().Equals(*key_set_id()));
  EXPECT_EQ(layer.GetStgLayerPath().GetPath(), "/backups/chain/vm.ksf");

  std::string bytes(10, '\0');
  // The position counts from the start of the piece: 5 bytes into the piece at 100, ten bytes
  // long, reads bytes 105 to 114 of the extent. The buffer starts as zeros, so the letters show
  // that it was filled.
  layer.ReadDataInBlock(SDataBlockRef::InitUncompressed(100, 1000), 5, 10, bytes.data());
  EXPECT_TRUE(testsupport::same_bytes(bytes, std::string(10, 'b')));
}

TEST_F(RestoreLayerTest, ArchivedBlocksGoToTheArchiveReaderInTheirOrder) {
  auto archive = std::make_shared<recording_arch_reader_t>();
  CRestoreLayer layer(m_extent, std::make_shared<CDataBlockReader>(1048576, 0), archive, 1048576, 5000);
  SBlockRestoreDescriptor archived;
  // The block number 12, the block size 4096 and the stored size 900 reach the archive reader in
  // this order; the leading 1 is not among its arguments.
  archived.InitArchived(1, 12, 4096, 900, digest_of(2), key_set_id(), "v3");
  layer.GetBlockSource(archived, 2);
  SBlockRestoreDescriptor inBlob;
  // Here the order changes on the way. The descriptor takes the sizes 4096 and 800 before the blob
  // number 7 and offset 1024, while the archive reader gets 7 and 1024 first, so the expected line
  // reads "13 7 1024 4096 800".
  inBlob.InitBlockInBlock(1, 13, 4096, 800, 7, 1024, digest_of(3), nullptr);
  layer.GetBlockSource(inBlob, 0);
  ASSERT_EQ(archive->calls.size(), 2u);
  EXPECT_EQ(archive->calls[0], "arch 12 4096 900 digest 16 key yes mode 2 version v3");
  EXPECT_EQ(archive->calls[1], "blob 13 7 1024 4096 800 digest 16 key no mode 0");
}

TEST_F(RestoreLayerTest, MissingReadersAndDigestsAreReportedInOrder) {
  SBlockRestoreDescriptor archived;
  // InitArchived is given a digest here, so the descriptor without one is made by writing it out,
  // changing its flags and reading it back.
  archived.InitArchived(1, 12, 4096, 900, digest_of(2), nullptr, "");
  // A received descriptor whose digest flag is clear still counts as archived.
  io::binary_stream_tt out = stgtest::empty_stream();
  archived.Serialize(out);
  stgtest::bytes_t bytes = stgtest::bytes_in(out);
  // The flags are the first byte of the written form. Leaving only the initialized flag clears the
  // digest flag, and the rest of the record stays as it was.
  bytes[0] = SBlockRestoreDescriptor::kFlagInitialized;
  io::binary_stream_tt in = stgtest::stream_over(bytes);
  const SBlockRestoreDescriptor withoutDigest = SBlockRestoreDescriptor::Deserialize(in);

  CRestoreLayer bare(m_extent, nullptr, nullptr, 1048576, 5000);
  // This descriptor lacks its digest and the layer its archive reader; the missing reader is
  // reported, so that check comes first.
  EXPECT_EQ(first_msg_of([&] { bare.GetBlockSource(withoutDigest, 0); }),
            "There is no archive reader for restore layer '/backups/chain/vm.ksf'.");
  SBlockRestoreDescriptor stored;
  // A block of plain data needs the other reader, which this layer lacks too, and gets a message
  // of its own.
  stored.InitDataBlock(0, SDataBlockRef::InitPlain(0), {}, nullptr);
  EXPECT_EQ(first_msg_of([&] { bare.GetBlockSource(stored, 0); }),
            "Block data reader is not initialized for restore layer '/backups/chain/vm.ksf'.");

  auto archive = std::make_shared<recording_arch_reader_t>();
  // With an archive reader present the same descriptor gets as far as the digest check. The data
  // block reader is still null, which doesn't matter for an archived block.
  CRestoreLayer withArchive(m_extent, nullptr, archive, 1048576, 5000);
  EXPECT_EQ(first_msg_of([&] { withArchive.GetBlockSource(withoutDigest, 0); }),
            "There is no digest for block '12' of retore layer '/backups/chain/vm.ksf'.");
  // The digest is checked before the archive reader is called, so nothing was recorded.
  EXPECT_TRUE(archive->calls.empty());
}

TEST(UnknownArchBackupReaderTest, FailsAtFirstUseNamingTheBackup) {
  // Building the reader for an unknown backup succeeds; the error waits until a block reader is
  // asked of it, and names the backup by the id given here.
  CUnknownArchBackupReader reader(util::guid_t("{01234567-89ab-cdef-0123-456789abcdef}"));
  EXPECT_EQ(first_msg_of([&] { reader.CreateArchBlockReader("item", "name", 1048576); }),
            "There was no archive backup reader found for backupId '{01234567-89ab-cdef-0123-456789abcdef}'.");
}

}  // namespace restore_layer_test
}  // namespace stglib::shared
