// SPDX-License-Identifier: GPL-3.0-or-later
// Legacy storages restored through a restore snapshot: the FIB of a full backup, and a rollback
// patch exported over it, read block by block through the block reader give back the images
// they were written from. The storages are written by the independent fixture builder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "StgLib/stglib/kolvafs/storage.h"
#include "StgLib/stglib/shared/restorepoint/file_layer.h"
#include "StgLib/stglib/shared/restorepoint/file_restore_point_reader.h"
#include "compression/compressor.h"
#include "crypto/keyset_collection.h"
#include "fs/host/hostfs_operations.h"
#include "fs/writer/seq_fileblocks_writer.h"
#include "io/block/compression_spec.h"
#include "io/block/content_buf.h"
#include "restore/file_restore_stream.h"
#include "restore/restore_snapshot.h"
#include "tests/StgLib/kolvafs/kolvafs_test_support.h"
#include "tests/support/bytes.h"
#include "tests/support/exception_text.h"
#include "tests/support/temp_dir.h"
#include "transfer/transmission_cfg.h"
#include "transfer/transmission_pipe.h"

namespace restore {
namespace {

using kolvafstest::kMiB;
using stgtest::to_hex;

// Describes storages as JSON text, has kolvafstest::legacy_storage turn that into file bytes, and
// restores from the files. Open() writes and opens a storage, Build() exports the file layers of a
// chain into one restore point, and Restore() or the transmission pipeline reads the point back
// for comparison with the expected image. This helper finishes one stored block: the description
// comes in as an object still open, and the closing brace is added here.
std::string plain_block(const std::string& description, const std::string& plain) {
  return description + ", \"plain\": \"" + to_hex(plain) + "\"}";
}

// The newer image: five blocks in four stored forms, one of them a zero block, the last 100
// bytes long.
std::string newer_image() {
  // The image is 4 * 1048576 + 100 = 4194404 bytes long.
  return stgtest::scrambled(kMiB, 1) + std::string(kMiB, '\0') + stgtest::patterned(kMiB, 2) +
         stgtest::scrambled(kMiB, 3) + stgtest::scrambled(100, 4);
}

std::string full_storage(const std::string& image) {
  // Indexed by block number. Entry 1 is an empty placeholder, since the loop describes the zero
  // block by itself.
  const char* const kinds[] = {"\"kind\": \"ksf_v2\", \"compression\": 4", "",
                               "\"kind\": \"ksf_v2\", \"compression\": 3", "\"kind\": \"ksf_legacy\"",
                               "\"kind\": \"ksf_v2\", \"compression\": -1"};
  std::string stored;
  std::string records;
  for (int i = 0; i < 5; ++i) {
    // substr stops at the end of the image, so block 4 gets the 100 bytes from offset 4194304 on.
    const std::string part = image.substr(i * kMiB, kMiB);
    const std::string id = "n" + std::to_string(i);
    // The comma operator puts both separators under the one condition.
    if (i != 0) stored += ", ", records += ", ";
    if (i == 1) {
      stored += "{\"id\": \"" + id + "\", \"kind\": \"ksf_zero\"}";
      // The zero block is stored without plain bytes, so its record has to give the full length
      // and the digest of 1 MiB of zeros itself.
      records += "{\"stored\": \"" + id + "\", \"length\": 1048576, \"plain\": \"\", \"digest\": \"" +
                 kolvafstest::md5_hex(part) + "\"}";
      continue;
    }
    stored += plain_block("{\"id\": \"" + id + "\", " + kinds[i], part);
    records += "{\"stored\": \"" + id + "\", \"length\": " + std::to_string(part.size()) + "}";
  }
  // Four backslashes here are two in the JSON and one in the name, vm1\disk.vmdk, which Build()
  // looks up as folder and file.
  return kolvafstest::legacy_storage("{\"stored\": [" + stored + "], \"fibs\": [{\"name\": \"vm1\\\\disk.vmdk\", " +
                                     "\"src_size\": " + std::to_string(image.size()) + ", \"records\": [" + records +
                                     "]}]}");
}

// The earlier content of one block; the block field is an index, not a byte offset.
struct old_block_t {
  std::uint32_t block;
  std::string bytes;
  // The length the stored block declares; a damaged storage declares another than its bytes'.
  std::uint64_t declared;
};

// A rollback file with the old versions of the given blocks, in that order, and no stored index.
std::string rollback_storage(const std::vector<old_block_t>& olds, std::uint64_t srcSize) {
  std::string stored;
  std::string records;
  for (std::size_t k = 0; k < olds.size(); ++k) {
    const std::string id = "p" + std::to_string(k);
    if (k != 0) stored += ", ", records += ", ";
    // The index is widened before the multiplication, so the offset is computed in 64 bits: block
    // 3 gives 3145728. The declared length goes only into the stored block, while the record below
    // takes the real number of bytes.
    stored += plain_block("{\"id\": \"" + id + "\", \"kind\": \"rbk_v2\", \"compression\": 3, \"offset\": " +
                              std::to_string(std::uint64_t{olds[k].block} * kMiB) +
                              ", \"block_length\": " + std::to_string(olds[k].declared) + ", \"digest\": \"md5\"",
                          olds[k].bytes);
    records += "{\"stored\": \"" + id + "\", \"length\": " + std::to_string(olds[k].bytes.size()) + "}";
  }
  // The name carries a patch suffix, yet Build() asks for plain disk.vmdk, so the layer lookup has
  // to match the two.
  return kolvafstest::legacy_storage("{\"rbk\": true, \"stored\": [" + stored +
                                     "], \"fibs\": [{\"name\": \"vm1\\\\disk.vmdk.patch2\", \"src_size\": " +
                                     std::to_string(srcSize) + ", \"records\": [" + records + "]}]}");
}

// Keeps the snapshot in the fixture, so it lives as long as the test that reads the point found in
// it.
class LegacyRestorePointTest : public testing::Test {
 protected:
  // The image here is the bytes of the storage file, not of the disk inside it. Storages of one
  // test need different names, as they share a directory.
  std::shared_ptr<stglib::shared::IRestoreStg> Open(const std::string& name, const std::string& image) {
    testsupport::write_file(m_dir / name, image);
    auto storage =
        std::make_shared<stglib::kolvafs::storage_t>(nullptr, stglib::kolvafs::stglog::stglog_policy_t(), "md5");
    storage->Open(m_dir / name, true, io::block::compression_spec_t(), stglib::kolvafs::storage_t::kAnyVersion);
    return storage;
  }

  // The file's restore point in a new snapshot, with the layers of the storages exported newest
  // first, as a chain is walked.
  std::shared_ptr<stglib::shared::IFileRestorePoint> Build(
      const std::vector<std::shared_ptr<stglib::shared::IRestoreStg>>& chain) {
    // The front storage sets the size and block size of the restored file; with a patch in front
    // these are the older image's.
    const auto newest = chain.front()->TryGetFileLayer("vm1", "disk.vmdk");
    if (!newest) throw std::runtime_error("no layer");
    m_snapshot = std::make_shared<CRestoreSnapshot>();
    m_snapshot->AddFile("vm1\\disk.vmdk", newest->GetSrcFileSize(), chain.front()->GetStdBlockSize());
    // Looked up in another letter case than it was added in, so the snapshot has to ignore case in
    // names.
    const auto point = m_snapshot->FindFile("VM1\\DISK.VMDK");
    // The order decides the result: a block exported first stays, and later storages only fill the
    // gaps. With the full backup in front, the patch's old blocks would not show.
    for (const auto& storage : chain) storage->TryGetFileLayer("vm1", "disk.vmdk")->ExportFileBase(point, false);
    return point;
  }

  // Every block through the block reader, decompressed; sparse blocks as zeros of their length.
  static std::string Restore(const std::shared_ptr<stglib::shared::IFileRestorePoint>& point) {
    stglib::shared::CFileRestorePointReader reader(point);
    std::string out;
    for (std::uint64_t i = 0; i < point->GetTotalBlocksNum(); ++i) {
      // The answer given before the read must agree with the block that the read then returns.
      const bool sparse = reader.CheckBlock(i);
      const io::block::fib_block_ref_t block = reader.ReadBlock(i);
      EXPECT_EQ(block->IsSparse(), sparse) << i;
      // Blocks must follow each other without gap or overlap; a block of the wrong length shows up
      // as a wrong offset at the next index.
      EXPECT_EQ(block->GetIdentity().GetOffset(), out.size()) << i;
      if (block->IsSparse()) {
        out.append(block->GetIdentity().GetLength(), '\0');
        continue;
      }
      io::block::CDataBlock& data = block->GetDataBlock();
      alglib::compress::CCompressorImpl decompressor(io::block::kCompressionNone, point->GetStdBlockSize());
      // Compressing to "none" is what unpacks the block, and it works on the block itself, so the
      // content buffer is fetched only afterwards.
      data.Compress(decompressor);
      const io::block::CContentBuf* content = data.GetContentBuf();
      EXPECT_EQ(content->GetSize(), block->GetIdentity().GetLength()) << i;
      out.append(reinterpret_cast<const char*>(content->GetData()), content->GetSize());
    }
    return out;
  }

  // Declared before the snapshot and therefore destroyed after it.
  testsupport::temp_dir_t m_dir;
  std::shared_ptr<CRestoreSnapshot> m_snapshot;
};

TEST_F(LegacyRestorePointTest, FullBackupRestoresItsImage) {
  const std::string image = newer_image();
  // The vector of storages is gone after this statement, so the point and the snapshot have to
  // keep alive whatever later reads need.
  const auto point = Build({Open("Job.ksf", full_storage(image))});
  EXPECT_TRUE(point->IsCompleted());
  EXPECT_EQ(point->GetFileSize(), image.size());
  // 4194404 bytes in blocks of 1048576 round up to five.
  EXPECT_EQ(point->GetTotalBlocksNum(), 5u);
  EXPECT_TRUE(point->IsBlockSparse(1));
  EXPECT_TRUE(testsupport::same_bytes(Restore(point), image));
}

TEST_F(LegacyRestorePointTest, PatchOverTheFullBackupRestoresTheOlderImage) {
  const std::string newer = newer_image();
  std::string older = newer;
  // Out of block order on purpose: places come from the offsets, not from the order of storing.
  // Block 2 is left out and has to come from the full backup.
  const std::vector<old_block_t> olds = {{3, stgtest::patterned(kMiB, 7), kMiB},
                                         {0, std::string(kMiB, '\0'), kMiB},
                                         {1, stgtest::scrambled(kMiB, 8), kMiB},
                                         {4, stgtest::patterned(100, 9), 100}};
  // Each old version is as long as the part it replaces, so the image keeps its size and the later
  // offsets stay right.
  for (const old_block_t& old : olds) older.replace(old.block * kMiB, old.bytes.size(), old.bytes);

  const auto point =
      Build({Open("Job_1.rbk", rollback_storage(olds, older.size())), Open("Job.ksf", full_storage(newer))});
  EXPECT_TRUE(point->IsCompleted());
  // The old all-zero block 0 became sparse; the old block 1 holds data where the newer one is zero.
  EXPECT_TRUE(point->IsBlockSparse(0));
  EXPECT_FALSE(point->IsBlockSparse(1));
  EXPECT_EQ(Restore(point), older);

  // Digests of the restore point are those of the older image's blocks.
  std::vector<char> digest;
  for (std::uint64_t i = 0; i < point->GetTotalBlocksNum(); ++i) {
    point->GetBlockDigest(i, digest);
    // The last block is cut to the remaining 100 bytes. Sparse block 0 is checked too, against the
    // digest of a full block of zeros.
    const std::uint64_t length = std::min<std::uint64_t>(kMiB, older.size() - i * kMiB);
    EXPECT_EQ(to_hex(std::string(digest.begin(), digest.end())), kolvafstest::md5_hex(older.substr(i * kMiB, length)))
        << i;
  }
}

TEST_F(LegacyRestorePointTest, OlderImageComesThroughTheStreamAndThePipelineIntoAFile) {
  const std::string newer = newer_image();
  std::string older = newer;
  // One block turns to zeros and the short last one changes; blocks 0, 1 and 3 come from the full
  // backup.
  const std::vector<old_block_t> olds = {{2, std::string(kMiB, '\0'), kMiB}, {4, stgtest::scrambled(100, 12), 100}};
  for (const old_block_t& old : olds) older.replace(old.block * kMiB, old.bytes.size(), old.bytes);
  const auto point =
      Build({Open("Job_4.rbk", rollback_storage(olds, older.size())), Open("Job.ksf", full_storage(newer))});

  auto stream = std::make_shared<CFileRestoreStream>(point);
  const std::string path = m_dir / "disk.vmdk";
  fslib::hostfs::hostfs_operations_t fs;
  auto writer = std::make_shared<fslib::seq_fileblocks_writer_t>(fs.CreateNewFile(path, stream->GetFileSize(), false));
  auto cfg = std::make_shared<alglib::transmission::transmission_cfg_t>(stream->GetBlockSize(), 0);
  cfg->SetCpuNumber(2);
  // The writer has to receive plain bytes, whatever form the blocks were stored in.
  cfg->SetCompression(io::block::kCompressionNone);
  cfg->SetKeySets(std::make_shared<crypto::CKeySetCollection>());
  // With two processors blocks may be finished out of turn, while the writer puts them down one
  // after another.
  cfg->EnableOrdering();
  alglib::transmission::RunFileTransmission(stream, writer, cfg);
  EXPECT_TRUE(stream->IsCompleted());
  EXPECT_TRUE(testsupport::same_bytes(testsupport::read_file(path), older));
}

TEST_F(LegacyRestorePointTest, PatchBlockDeclaringAnotherLengthThanItsPlaceFailsTheRead) {
  const std::string newer = newer_image();
  // Block 2's old version declares one byte less than a block: written out it would shift the file.
  const std::vector<old_block_t> olds = {{2, stgtest::scrambled(kMiB - 1, 5), kMiB - 1}};
  // The wrong length does not stop the export; it is found only when the block is read.
  const auto point =
      Build({Open("Job_2.rbk", rollback_storage(olds, newer.size())), Open("Job.ksf", full_storage(newer))});
  stglib::shared::CFileRestorePointReader reader(point);
  // Block 1 comes from the full backup, so the damage stays limited to the block that has it.
  EXPECT_NO_THROW(reader.ReadBlock(1));
  // The cause comes first in the text, followed by a trace line from each outer level.
  EXPECT_EQ(testsupport::what_of([&] { reader.ReadBlock(2); }),
            "Stored block declares [1048575] bytes; its place in the file is [1048576] bytes long.\n"
            "--tr:Failed to retrieve restore block [2] for file [vm1\\disk.vmdk].\n"
            "--tr:Failed to read block [2] from restore point");
}

TEST_F(LegacyRestorePointTest, RollbackFileAloneLacksTheBlocksItDoesNotHold) {
  // The file is three blocks long and only the middle one is held, so blocks 0 and 2 have no
  // source.
  const std::vector<old_block_t> olds = {{1, stgtest::scrambled(kMiB, 6), kMiB}};
  const auto point = Build({Open("Job_3.rbk", rollback_storage(olds, 3 * kMiB))});
  EXPECT_FALSE(point->IsCompleted());
  stglib::shared::CFileRestorePointReader reader(point);
  EXPECT_FALSE(reader.CheckBlock(1));
  // Only the first message is compared, without the trace lines after it.
  EXPECT_EQ(testsupport::first_msg_of([&] { reader.ReadBlock(0); }),
            "The specified backup is incremental and doesn't contain block required for restore, block number '0'.");
}

}  // namespace
}  // namespace restore
