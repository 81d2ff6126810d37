// SPDX-License-Identifier: GPL-3.0-or-later
// The file restore point: block geometry and the id check, descriptors with their key-set
// bookkeeping, reads through its restore layers, digests, signatures, masks and sizes.
#include "StgLib/stglib/shared/restorepoint/file_restore_point_impl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "StgLib/stglib/shared/blockread/data_block_reader.h"
#include "StgLib/stglib/shared/extfs/fib_src_restore_info.h"
#include "StgLib/stglib/shared/restorepoint/digests_recalc.h"
#include "StgLib/stglib/shared/restorepoint/restore_layer.h"
#include "StgLib/stglib/stg_path.h"
#include "compression/digest_engine.h"
#include "core/util/format.h"
#include "crypto/keyset.h"
#include "crypto/keyset_collection.h"
#include "io/block/compression_spec.h"
#include "io/block/content_buf.h"
#include "io/cnt/blocks_bit_mask.h"
#include "io/cnt/props_dictionary.h"
#include "io/digest/digests_array.h"
#include "io/digest/file_signature.h"
#include "logging/progress.h"
#include "tests/StgLib/shared/blockread/legacy_image.h"
#include "tests/StgLib/shared/stgfile/mem_extent.h"
#include "tests/crypto/crypto_test_util.h"
#include "tests/logging/log_capture.h"
#include "tests/support/exception_text.h"

namespace stglib::shared {
namespace file_restore_point_test {

using testsupport::first_msg_of;
using testsupport::what_of;

// Checks a restore point from outside, mostly on a 10000-byte file cut into blocks of 4096. Small
// helpers build block descriptors, and the fixture lays the matching bytes into an in-memory
// extent behind a restore layer. A test sets descriptors, registers a layer where stored bytes
// must be read, and then asks for blocks, digests, masks or paths. Setting a descriptor and
// reading through it are separate steps with separate checks, so many cases first store a
// descriptor that is accepted and then expect the read to fail. Error texts are compared word for
// word, so rewording a message breaks these tests.
constexpr std::uint64_t kBlock = 4096;
// Three blocks: two whole ones and one of 1808 bytes.
constexpr std::uint64_t kFileSize = 10000;

std::vector<char> md5_of(const std::string& bytes) {
  const auto digest = alglib::calc::CalcMd5Digest(bytes.data(), bytes.size());
  return std::vector<char>(digest.begin(), digest.end());
}

// Gives 16 equal bytes, the length of an MD5 digest but not computed from any data. Tests use it
// where the digest is never compared with content, or where the fill value shows which source a
// digest came from.
std::vector<char> digest_of(std::uint8_t fill) { return std::vector<char>(16, static_cast<char>(fill)); }

SBlockRestoreDescriptor sparse(std::uint64_t size) {
  SBlockRestoreDescriptor descriptor;
  // The digest belongs to `size` zero bytes, not to a whole block, so sparse(100) and sparse(4096)
  // carry different digests.
  descriptor.InitSparse(size, md5_of(std::string(size, '\0')));
  return descriptor;
}

// A plain stored block of `size` bytes at `offset` of the layer's storage.
SBlockRestoreDescriptor stored(std::uint16_t layer, std::uint64_t offset, std::uint64_t size,
                               const std::vector<char>& digest,
                               const std::shared_ptr<crypto::CKeySetId>& keySetId = nullptr) {
  SBlockRestoreDescriptor descriptor;
  // `layer` is the number that AddRestoreLayer returned. A null key set id means the block is not
  // encrypted.
  descriptor.InitDataBlock(layer, SDataBlockRef::InitUncompressed(offset, size), pool::pooled_buffer_t(digest),
                           keySetId);
  return descriptor;
}

std::string content_of(io::block::CDataBlock& block) {
  const io::block::CContentBuf* content = block.GetContentBuf();
  // The length is passed explicitly because block bytes may contain zeros, which would otherwise
  // end the string early.
  return std::string(reinterpret_cast<const char*>(content->GetData()), content->GetSize());
}

std::vector<std::string> elements_of(const digest::digests_array_t& digests) {
  std::vector<std::string> out;
  digest::digest_bytes_t element;
  for (std::uint64_t i = 0; i < digests.GetCount(); ++i) {
    // The same `element` buffer is refilled on each pass, so its value is turned into hex before
    // the next GetElement overwrites it.
    digests.GetElement(i, element);
    out.push_back(stgtest::to_hex(std::string(element.begin(), element.end())));
  }
  return out;
}

std::string hex(const std::vector<char>& bytes) { return stgtest::to_hex(std::string(bytes.begin(), bytes.end())); }

// Records the read mode and answers as the wrapped layer does.
class mode_recording_layer_t : public IRestoreLayer {
 public:
  explicit mode_recording_layer_t(std::shared_ptr<IRestoreLayer> inner) : m_inner(std::move(inner)) {}
  stglib::CStgPath GetStgLayerPath() override { return m_inner->GetStgLayerPath(); }
  io::block::data_block_ref_t GetBlockSource(const SBlockRestoreDescriptor& descriptor, std::uint32_t mode) override {
    // Only block reads leave a mode here. ReadDataInBlock has no mode parameter and is forwarded
    // without a record.
    modes.push_back(mode);
    return m_inner->GetBlockSource(descriptor, mode);
  }
  void ReadDataInBlock(const SDataBlockRef& ref, std::uint64_t offset, std::uint64_t count, void* buffer) override {
    m_inner->ReadDataInBlock(ref, offset, count, buffer);
  }
  std::shared_ptr<IRestoreLayerDigestsRecalcHandle> CreateDigestsRecalcHandle() override {
    return m_inner->CreateDigestsRecalcHandle();
  }

  // Holds one entry per GetBlockSource call, in call order, so a test can see both the mode and
  // how many reads reached this layer.
  std::vector<std::uint32_t> modes;

 private:
  std::shared_ptr<IRestoreLayer> m_inner;
};

// A file of three blocks whose bytes lie in one storage extent: block 0 at storage offset 0,
// block 2 (1808 bytes) at offset 4096; block 1 is left to each test.
class FileRestorePointTest : public testing::Test {
 protected:
  FileRestorePointTest()
      : m_block0(stgtest::scrambled(kBlock, 1)),
        m_block2(stgtest::scrambled(kFileSize - 2 * kBlock, 2)),
        m_point(std::make_shared<CFileRestorePoint>("disk.vmdk", kFileSize, kBlock)) {}

  std::shared_ptr<IRestoreLayer> MakeLayer(const std::string& path) {
    // Each call builds a new extent with the same bytes, so two layers differ by path and not by
    // content. A test that must know which layer served a read needs the recording wrapper as
    // well.
    auto extent = std::make_shared<stgtest::mem_extent_t>(m_block0 + m_block2);
    extent->path = path;
    return std::make_shared<CRestoreLayer>(extent, std::make_shared<CDataBlockReader>(kBlock, 0), nullptr, kBlock,
                                           kFileSize);
  }

  // Blocks 0 and 2 stored through layer 0, block 1 sparse.
  void Fill() {
    // The layer must get number 0, because the stored descriptors below name layer 0. A failed
    // ASSERT leaves only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop the
    // test too.
    ASSERT_EQ(m_point->AddRestoreLayer(MakeLayer("/backups/vm.ksf")), 0);
    m_point->SetBlockDescriptor(0, stored(0, 0, kBlock, md5_of(m_block0)));
    m_point->SetBlockDescriptor(1, sparse(kBlock));
    // Block 2 is the third block of the file but lies second in the storage, right after block 0,
    // hence storage offset 4096 and not 8192.
    m_point->SetBlockDescriptor(2, stored(0, kBlock, m_block2.size(), md5_of(m_block2)));
  }

  std::string m_block0;
  std::string m_block2;
  std::shared_ptr<CFileRestorePoint> m_point;
};

TEST_F(FileRestorePointTest, GeometryFollowsTheFileSizeAndBlockIdsAreChecked) {
  EXPECT_EQ(m_point->GetFileName(), "disk.vmdk");
  // 10000 / 4096 is rounded up: two whole blocks cover 8192 bytes and the remaining 1808 bytes
  // need a third.
  EXPECT_EQ(m_point->GetTotalBlocksNum(), 3u);
  EXPECT_EQ(m_point->GetStdBlockSize(), kBlock);
  EXPECT_FALSE(m_point->IsCompleted());
  EXPECT_FALSE(m_point->IsFileSizeFinal());
  EXPECT_FALSE(m_point->GetFibSrcRestoreInfo());
  for (std::uint64_t i = 0; i < 3; ++i) EXPECT_FALSE(m_point->IsBlockInitialized(i)) << i;

  // Ids run from 0 to 2, so 3 is the first one refused. The two spaces after "ID" are part of the
  // expected text.
  const std::string idCheck =
      "The block with the specified ID  [3] does not exist in file restore snapshot. File: [disk.vmdk]. Blocks "
      "number: [3].";
  std::vector<char> buffer(4);
  std::vector<std::uint64_t> ids{3};
  std::vector<stglib::CStgPath> paths;
  std::vector<IFileRestorePoint::SBlockInitInfo> info{{3, false}};
  const std::vector<std::function<void()>> checked = {
      [&] { m_point->IsBlockInitialized(3); },
      [&] { m_point->IsBlockSparse(3); },
      [&] { m_point->IsBlockArchived(3); },
      [&] { m_point->ReadBlock(3); },
      [&] { m_point->ReadDataInBlock(3, 0, 4, buffer.data()); },
      [&] { m_point->SetBlockDescriptor(3, sparse(kBlock)); },
      [&] { m_point->GetBlocksStgPaths(ids, paths); },
      [&] { m_point->GetInitializedBlocksInfo(info); },
  };
  // Each entry point must give the same message, whether it takes a single id, a list of ids or a
  // list of info records. The index printed on failure tells which call differed.
  for (std::size_t i = 0; i < checked.size(); ++i) EXPECT_EQ(first_msg_of(checked[i]), idCheck) << i;

  // A file of size 0 has no block at all.
  CFileRestorePoint empty("empty", 0, kBlock);
  EXPECT_EQ(empty.GetTotalBlocksNum(), 0u);
  EXPECT_EQ(first_msg_of([&] { empty.IsBlockInitialized(0); }),
            "The block with the specified ID  [0] does not exist in file restore snapshot. File: [empty]. Blocks "
            "number: [0].");
  EXPECT_EQ(empty.GetInitializedBlocksMask()->GetBitsCount(), 0u);
  EXPECT_EQ(empty.GetSignature()->GetDigests()->GetCount(), 0u);
  EXPECT_EQ(empty.GetDigests()->GetCount(), 0u);
}

TEST_F(FileRestorePointTest, ConstructionRefusesGeometriesThatCannotBeBlocks) {
  // what_of yields the whole text, including the "--tr:" context line added further out, while
  // first_msg_of yields the first message alone. Use the former where the context is part of what
  // is being checked.
  EXPECT_EQ(what_of([] { CFileRestorePoint("disk", 100, 0); }),
            "The standard block size of the restore point is zero.\n"
            "--tr:Failed to initialize restore point. File: [disk]. Length: [100]. Standard block size: [0].");
  // A damaged size must not size the descriptors' bit per block.
  EXPECT_EQ(first_msg_of([] { CFileRestorePoint("disk", ~std::uint64_t{0}, 512); }),
            "File size [18446744073709551615] with the standard block size [512] makes [36028797018963968] blocks, "
            "more than a restore point holds [1073741824].");
  // Size kMaxBlocksNum * 2 with blocks of 2 bytes gives exactly kMaxBlocksNum blocks: the limit
  // itself is still allowed.
  EXPECT_NO_THROW(CFileRestorePoint("disk", CFileRestorePoint::kMaxBlocksNum * 2, 2));
}

TEST_F(FileRestorePointTest, DescriptorsSetInitialisedBitsAndRefuseOversizedSparseBlocks) {
  // An empty descriptor is accepted without an error, but it does not make the block initialised.
  m_point->SetBlockDescriptor(1, SBlockRestoreDescriptor());
  EXPECT_FALSE(m_point->IsBlockInitialized(1));

  // Sizes beyond the block size come only from damage: a sparse one would size its zero block and
  // the zeros written, a stored one the read of its bytes.
  SBlockRestoreDescriptor compressed;
  // The data takes only 512 bytes in storage. It is the unpacked size, 4097, that exceeds the
  // block size and appears in the message.
  compressed.InitDataBlock(0, SDataBlockRef::InitInBlock(0, 3, kBlock + 1, 512, 512), pool::pooled_buffer_t(), nullptr);
  SBlockRestoreDescriptor archived;
  archived.InitArchived(0, 7, kBlock + 3, 900, digest_of(3), nullptr, "v1");
  struct oversized_t {
    SBlockRestoreDescriptor descriptor;
    std::string failure;
  };
  const std::vector<oversized_t> oversized = {
      {sparse(kBlock + 1),
       "Sparse block [1] of file [disk.vmdk] declares [4097] bytes, more than the standard "
       "block size [4096]."},
      // The legacy external FIB's form: a 4 GiB record whose low 32 bits look small.
      {stored(0, 0, (std::uint64_t{1} << 32) + 100, digest_of(1)),
       "Stored block [1] of file [disk.vmdk] declares [4294967396] bytes, more than the standard block size "
       "[4096]."},
      {compressed,
       "Stored block [1] of file [disk.vmdk] declares [4097] bytes, more than the standard block size "
       "[4096]."},
      {archived,
       "Archived block [1] of file [disk.vmdk] declares [4099] bytes, more than the standard block size "
       "[4096]."},
  };
  for (const oversized_t& c : oversized) {
    EXPECT_EQ(first_msg_of([&] { m_point->SetBlockDescriptor(1, c.descriptor); }), c.failure);
    // A refused descriptor must leave the block as it was. Were the bit set before the size check,
    // the block would count as initialised with no usable descriptor behind it.
    EXPECT_FALSE(m_point->IsBlockInitialized(1));
  }
  // A compressed block may take more room than its data.
  SBlockRestoreDescriptor expanded;
  // Here 4096 bytes of data occupy 8192 bytes of storage. With a compression type set, only the
  // unpacked size is held to the block size.
  expanded.InitDataBlock(0, SDataBlockRef::InitInBlock(0, 3, kBlock, 2 * kBlock, 2 * kBlock), pool::pooled_buffer_t(),
                         nullptr);
  m_point->SetBlockDescriptor(1, expanded);
  EXPECT_TRUE(m_point->IsBlockInitialized(1));

  m_point->SetBlockDescriptor(1, sparse(kBlock));
  // 100 bytes is less than the 1808 this block covers in the file, yet the setter takes it.
  // Setting checks only the upper bound; the exact length is compared when the block is read.
  m_point->SetBlockDescriptor(2, sparse(100));
  EXPECT_TRUE(m_point->IsBlockSparse(1));
  EXPECT_TRUE(m_point->IsBlockSparse(2));
  EXPECT_EQ(m_point->GetBlockDescriptors()->GetDescriptor(2).GetBlockSize(), 100u);
  EXPECT_FALSE(m_point->IsBlockSparse(0));

  archived.InitArchived(0, 7, kBlock, 900, digest_of(3), nullptr, "v1");
  m_point->SetBlockDescriptor(0, archived);
  EXPECT_TRUE(m_point->IsBlockArchived(0));
  EXPECT_EQ(m_point->GetArchBlocksNum(), 1u);
  // The total adds up the 900 bytes given as the archived size, not the 4096 bytes the block
  // unpacks to.
  EXPECT_EQ(m_point->GetArchBlocksTotalSize(), 900u);

  // The list form sets the same descriptors in list order.
  CFileRestorePoint other("other", kFileSize, kBlock);
  auto list = std::make_shared<CBlockRestoreDescriptorsList>();
  list->Add(2, sparse(100));
  list->Add(0, archived);
  // Block 2 appears twice in the list. The later entry wins, which is why its size ends up as 200
  // and not 100.
  list->Add(2, sparse(200));
  other.SetBlocksDescriptors(list);
  EXPECT_TRUE(other.IsBlockArchived(0));
  EXPECT_FALSE(other.IsBlockInitialized(1));
  EXPECT_EQ(other.GetBlockDescriptors()->GetDescriptor(2).GetBlockSize(), 200u);
}

// Padded CBC stores an uncompressed encrypted block of n bytes in n + 16 - n % 16 bytes: a whole
// block takes one cipher block more than the block size, and nothing takes more than that.
TEST_F(FileRestorePointTest, AnEncryptedUncompressedBlockMayTakeOneCipherBlockMoreThanTheBlockSize) {
  struct case_t {
    const char* name;
    bool encrypted;
    std::uint32_t plain;
    std::uint64_t storedSize;
    std::string failure;
  };
  const std::string over =
      "Stored block [1] of file [disk.vmdk] declares [%1] bytes, more than the standard block "
      "size [4096].";
  const std::vector<case_t> cases = {
      {"plain whole block", false, kBlock, kBlock, ""},
      {"plain, one byte over", false, kBlock, kBlock + 1, util::str_format(over, kBlock + 1)},
      {"encrypted whole block", true, kBlock, kBlock + 16, ""},
      {"encrypted short block", true, 1808, 1808 + 16 - 1808 % 16, ""},
      {"encrypted, one byte over the padding", true, kBlock, kBlock + 17, util::str_format(over, kBlock + 17)},
      {"encrypted, two cipher blocks over", true, kBlock, kBlock + 32, util::str_format(over, kBlock + 32)},
  };
  // For a whole block 4096 % 16 is 0, so padding adds a full 16 bytes: 4112 is accepted, while
  // 4113 and 4128 are refused. The short block of 1808 bytes is also a multiple of 16 and takes
  // 1824.
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh point, so the final IsBlockInitialized check cannot see a block left
    // over from an earlier case.
    CFileRestorePoint point("disk.vmdk", kFileSize, kBlock);
    SBlockRestoreDescriptor descriptor;
    // The key set id is what marks the block as encrypted and grants it the extra 16 bytes.
    descriptor.InitDataBlock(
        0, SDataBlockRef::InitInBlock(0, io::block::kCompressionNone, c.plain, c.storedSize, c.storedSize),
        pool::pooled_buffer_t(digest_of(1)), c.encrypted ? cryptotest::id_of(0x31) : nullptr);
    EXPECT_EQ(first_msg_of([&] { point.SetBlockDescriptor(1, descriptor); }),
              c.failure.empty() ? testsupport::kNoException : c.failure);
    EXPECT_EQ(point.IsBlockInitialized(1), c.failure.empty());
  }
}
TEST_F(FileRestorePointTest, MissingKeySetIdsFollowDescriptorsAndAddedKeySets) {
  auto keySet = [](std::uint8_t fill) {
    return std::make_shared<crypto::CKeySet>(cryptotest::id_of(fill), 0, L"", 2, crypto::key_list_t{},
                                             crypto::repair_rec_list_t{}, cryptotest::filetime(0, 0));
  };
  auto ids = [&] {
    keyset_id_set_t set;
    m_point->GetMissingKeySetIds(set);
    std::vector<std::string> out;
    // The first two hex digits of the id are the fill byte, which is enough to tell the ids in
    // this test apart.
    for (const auto& id : set) out.push_back(id->ToString().substr(0, 2));
    return out;
  };
  m_point->AddKeySet(keySet(0x11));
  m_point->AddAuxiliaryKeySet(keySet(0x22));
  // Id 33 has no key set yet, so it becomes missing, while 11 was added beforehand and does not.
  m_point->SetBlockDescriptor(0, stored(0, 0, kBlock, digest_of(1), cryptotest::id_of(0x33)));
  m_point->SetBlockDescriptor(1, stored(0, 0, kBlock, digest_of(1), cryptotest::id_of(0x11)));
  // Block 2 changes its key set id three times. 22 is not listed because its auxiliary key set was
  // already there when the descriptor arrived. 05 is listed and stays so after 33 replaces it:
  // overwriting a descriptor does not withdraw an id already recorded as missing.
  m_point->SetBlockDescriptor(2, stored(0, 0, 1808, digest_of(1), cryptotest::id_of(0x22)));
  m_point->SetBlockDescriptor(2, stored(0, 0, 1808, digest_of(1), cryptotest::id_of(0x05)));
  m_point->SetBlockDescriptor(2, stored(0, 0, 1808, digest_of(1), cryptotest::id_of(0x33)));
  EXPECT_EQ(ids(), (std::vector<std::string>{"05", "33"}));

  // An auxiliary key set does not count as found; a key set added later does.
  m_point->AddAuxiliaryKeySet(keySet(0x05));
  // The order matters for auxiliary key sets: 22 came before its descriptor and was never
  // recorded, whereas 05 comes after its descriptor and remains in the list.
  EXPECT_EQ(ids(), (std::vector<std::string>{"05", "33"}));
  m_point->AddKeySet(keySet(0x33));
  EXPECT_EQ(ids(), (std::vector<std::string>{"05"}));
  // The two are 11 and 33. The auxiliary key sets 22 and 05 are not counted in this collection.
  EXPECT_EQ(m_point->GetKeySetCollection().GetKeySets().Size(), 2u);
  EXPECT_EQ(m_point->GetSharedKeySetCollection().get(), &m_point->GetKeySetCollection());

  // The out set is replaced, not added to.
  keyset_id_set_t set{cryptotest::id_of(0x77)};
  m_point->GetMissingKeySetIds(set);
  // Only 05 is left. Had the call added to the set, 77 would still be there and the size would be
  // 2.
  EXPECT_EQ(set.size(), 1u);
}

TEST_F(FileRestorePointTest, BlocksAreReadThroughTheirLayerInTheGivenMode) {
  ASSERT_NO_FATAL_FAILURE(Fill());
  auto recording = std::make_shared<mode_recording_layer_t>(MakeLayer("/backups/vm2.ksf"));
  ASSERT_EQ(m_point->AddRestoreLayer(recording), 1);
  // Moves block 0 to the recording layer, while block 2 stays on layer 0. Reads of the two blocks
  // therefore go through different layers although the stored bytes are the same.
  m_point->SetBlockDescriptor(0, stored(1, 0, kBlock, md5_of(m_block0)));

  const io::block::fib_block_ref_t first = m_point->ReadBlock(0, 0);
  EXPECT_EQ(first->GetIdentity().GetOffset(), 0u);
  EXPECT_EQ(first->GetIdentity().GetLength(), kBlock);
  EXPECT_EQ(content_of(first->GetDataBlock()), m_block0);
  const io::block::fib_block_ref_t last = m_point->ReadBlock(2);
  EXPECT_EQ(last->GetIdentity().GetOffset(), 2 * kBlock);
  EXPECT_EQ(last->GetIdentity().GetBlockId(), 2u);
  EXPECT_EQ(content_of(last->GetDataBlock()), m_block2);
  // One entry is expected: the read of block 0 with mode 0. The read of block 2 used the default
  // mode but went to layer 0, so it leaves no trace here.
  EXPECT_EQ(recording->modes, (std::vector<std::uint32_t>{0}));

  // A sparse block carries its descriptor's size and no data.
  const io::block::fib_block_ref_t zeros = m_point->ReadBlock(1, 0);
  EXPECT_TRUE(zeros->IsSparse());
  EXPECT_EQ(zeros->GetIdentity().GetOffset(), kBlock);
  EXPECT_EQ(zeros->GetIdentity().GetLength(), kBlock);

  std::string part(6, '#');
  // The offset counts from the start of the block, so these bytes come from storage offset 4096 +
  // 10.
  m_point->ReadDataInBlock(2, 10, 6, part.data());
  EXPECT_EQ(part, m_block2.substr(10, 6));
  // 1800 + 9 = 1809, one byte past the end of the short last block. The limit is the block's own
  // size, not the standard 4096.
  EXPECT_EQ(first_msg_of([&] { m_point->ReadDataInBlock(2, 1800, 9, part.data()); }),
            "Range of [9] bytes at offset [1800] lies beyond the block's [1808] bytes.");
  // The sum of this offset and 2 wraps around to 1, which a plain "offset + count <= size" test
  // would accept. The range check must work without that sum.
  EXPECT_EQ(first_msg_of([&] { m_point->ReadDataInBlock(0, ~std::uint64_t{0}, 2, part.data()); }),
            "Range of [2] bytes at offset [18446744073709551615] lies beyond the block's [4096] bytes.");
  // A sparse block's bytes are zeros whatever the buffer held, within its place only.
  std::string zeroed(6, '#');
  // 4090 + 6 = 4096 ends exactly at the block's end and is allowed. Starting one byte later, as
  // below, is refused.
  m_point->ReadDataInBlock(1, 4090, 6, zeroed.data());
  EXPECT_EQ(zeroed, std::string(6, '\0'));
  std::string kept(6, '#');
  EXPECT_EQ(first_msg_of([&] { m_point->ReadDataInBlock(1, 4091, 6, kept.data()); }),
            "Range of [6] bytes at offset [4091] lies beyond the block's [4096] bytes.");
  // The range is checked before anything is zeroed, so a refused read leaves the caller's buffer
  // untouched.
  EXPECT_EQ(kept, "######");
}

TEST_F(FileRestorePointTest, ReadFailuresNameTheBlockAndTheFile) {
  ASSERT_NO_FATAL_FAILURE(Fill());
  // This point has no layers and no descriptors, so each failure below comes from its own state
  // and not from the storage.
  CFileRestorePoint fresh("disk.vmdk", kFileSize, kBlock);
  EXPECT_EQ(what_of([&] { fresh.ReadBlock(1, 0); }),
            "Restore block [1] is not initialized.\n--tr:Failed to retrieve restore block [1] for file [disk.vmdk].");
  char byte = 0;
  EXPECT_EQ(first_msg_of([&] { fresh.ReadDataInBlock(1, 0, 1, &byte); }), "Restore block [1] is not initialized.");

  // A descriptor may name a layer that is not registered. The number is resolved only on reading,
  // so descriptors can be set before their layers are added.
  fresh.SetBlockDescriptor(0, stored(2, 0, kBlock, digest_of(1)));
  EXPECT_EQ(first_msg_of([&] { fresh.ReadBlock(0, 0); }),
            "Invalid identifier of the source storage: [2]. Initialized number of extents: [0]. in ReadBlock");
  EXPECT_EQ(first_msg_of([&] { fresh.ReadDataInBlock(0, 0, 1, &byte); }),
            "Invalid identifier of the source storage: [2]. Initialized number of extents: [0]. in ReadDataInBlock");
  EXPECT_EQ(first_msg_of([&] { fresh.GetRestoreLayer(0); }), "Invalid extent id.");
}

TEST_F(FileRestorePointTest, StoredBlockThatDeclaresAnotherLengthThanItsPlaceIsRefused) {
  ASSERT_EQ(m_point->AddRestoreLayer(MakeLayer("/backups/vm.ksf")), 0);
  struct case_t {
    std::uint64_t block;
    std::uint64_t size;
    std::uint64_t place;
  };
  // A middle block shorter than the block size, and a last block running past the file's end.
  for (const case_t& c : {case_t{0, 1000, kBlock}, case_t{2, kBlock, 1808}, case_t{2, 1807, 1808}}) {
    SCOPED_TRACE(c.block);
    // The sizes tried are no larger than the block size, so the setter accepts them and the
    // mismatch surfaces in ReadBlock. The pair 1807 and 1808 shows that a difference of one byte
    // is enough.
    m_point->SetBlockDescriptor(c.block, stored(0, 0, c.size, digest_of(1)));
    EXPECT_EQ(what_of([&] { m_point->ReadBlock(c.block, 0); }),
              "Stored block declares [" + std::to_string(c.size) + "] bytes; its place in the file is [" +
                  std::to_string(c.place) + "] bytes long.\n--tr:Failed to retrieve restore block [" +
                  std::to_string(c.block) + "] for file [disk.vmdk].");
  }
}

// A sparse descriptor's own size is checked as a stored block's is: its zeros stand for its place.
TEST_F(FileRestorePointTest, SparseBlockThatDeclaresAnotherLengthThanItsPlaceIsRefused) {
  struct case_t {
    std::uint64_t block;
    std::uint64_t size;
    std::uint64_t place;
  };
  for (const case_t& c : {case_t{0, 1000, kBlock}, case_t{2, kBlock, 1808}, case_t{2, 100, 1808}}) {
    SCOPED_TRACE(c.block);
    // As with stored blocks, the setter passes sizes up to 4096. Too long (4096 for 1808) and too
    // short (100 for 1808) are both refused on reading.
    m_point->SetBlockDescriptor(c.block, sparse(c.size));
    EXPECT_EQ(what_of([&] { m_point->ReadBlock(c.block, 0); }),
              "Sparse block declares [" + std::to_string(c.size) + "] bytes; its place in the file is [" +
                  std::to_string(c.place) + "] bytes long.\n--tr:Failed to retrieve restore block [" +
                  std::to_string(c.block) + "] for file [disk.vmdk].");
  }
  // With the exact remainder, 10000 - 2 * 4096 = 1808, the last block reads normally.
  m_point->SetBlockDescriptor(2, sparse(1808));
  const io::block::fib_block_ref_t last = m_point->ReadBlock(2, 0);
  EXPECT_TRUE(last->IsSparse());
  EXPECT_EQ(last->GetIdentity().GetOffset(), 2 * kBlock);
  EXPECT_EQ(last->GetIdentity().GetLength(), 1808u);
}

TEST_F(FileRestorePointTest, DigestsAndSignatures) {
  ASSERT_NO_FATAL_FAILURE(Fill());
  const std::vector<std::string> expected = {hex(md5_of(m_block0)), hex(md5_of(std::string(kBlock, '\0'))),
                                             hex(md5_of(m_block2))};
  // These digests are taken from the descriptors in block order; no stored bytes are read for
  // them.
  EXPECT_EQ(elements_of(*m_point->GetDigests()), expected);
  const auto signature = m_point->GetSignature();
  // The signature keeps the exact 10000 bytes, not the 12288 that three whole blocks would span.
  EXPECT_EQ(signature->GetFileSize(), kFileSize);
  EXPECT_EQ(signature->GetBlockSize(), kBlock);
  EXPECT_EQ(elements_of(*signature->GetDigests()), expected);

  // A sparse block's digest is that of a zero block of its own size.
  m_point->SetBlockDescriptor(1, sparse(100));
  std::vector<char> digest;
  m_point->GetBlockDigest(1, digest);
  EXPECT_EQ(hex(digest), hex(md5_of(std::string(100, '\0'))));

  CFileRestorePoint partial("disk.vmdk", kFileSize, kBlock);
  partial.SetBlockDescriptor(0, stored(0, 0, kBlock, md5_of(m_block0)));
  // Block 0 is set, so the walk stops at block 1, the first one without a descriptor. GetSignature
  // stops for the same reason but reports it in its own words and without a context line.
  EXPECT_EQ(what_of([&] { partial.GetDigests(); }),
            "Block is not initialized.\n--tr:Failed to get digest of the [1] block of item [disk.vmdk].");
  EXPECT_EQ(what_of([&] { partial.GetSignature(); }), "Unable to get block digest: block is not initialized.");
  // GetBlockDigest does not go through the common id check, so an id out of range gives a
  // different message from the one the geometry test expects.
  EXPECT_EQ(first_msg_of([&] { partial.GetBlockDigest(5, digest); }),
            "Unable to get block descriptor: block index is out of array's bounds.");
  SBlockRestoreDescriptor noDigest;
  noDigest.InitDataBlock(0, SDataBlockRef::InitUncompressed(0, kBlock), pool::pooled_buffer_t(), nullptr);
  // A descriptor with an empty digest is valid to set. The absence is reported only when the
  // digest is asked for.
  partial.SetBlockDescriptor(1, noDigest);
  EXPECT_EQ(first_msg_of([&] { partial.GetBlockDigest(1, digest); }), "Digest of the restore block is unavailable.");
}

TEST_F(FileRestorePointTest, FullSignatureTakesTheBlocksThisPointLacks) {
  CFileRestorePoint increment("disk.vmdk", kFileSize, kBlock);
  increment.SetBlockDescriptor(1, stored(0, 0, kBlock, digest_of(0xAA)));
  auto fullDigests = [](std::uint64_t count) {
    auto digests = std::make_shared<digest::digests_array_t>(16, count);
    // Element i is filled with i + 1, so the full signature holds 1, 2, 3 and each digest in the
    // result can be traced to its source.
    for (std::uint64_t i = 0; i < count; ++i) digests->SetElement(i, digest_of(static_cast<std::uint8_t>(i + 1)));
    return digests;
  };
  const auto full = std::make_shared<digest::file_signature_t>(3 * kBlock, kBlock, fullDigests(3));
  // Block 1 comes from the increment (AA), and blocks 0 and 2 come from the full signature (1 and
  // 3). The full image's size of 12288 differs from the increment's 10000; that is allowed, and
  // the result takes the increment's size.
  const auto synthesized = increment.SynthesizeFullSignature(full);
  EXPECT_EQ(synthesized->GetFileSize(), kFileSize);
  EXPECT_EQ(elements_of(*synthesized->GetDigests()),
            (std::vector<std::string>{hex(digest_of(1)), hex(digest_of(0xAA)), hex(digest_of(3))}));

  // This full image ends after two blocks and the increment holds only block 1, so nobody can
  // supply block 2. Guessing a digest is not an option, so the call fails.
  const auto shortFull = std::make_shared<digest::file_signature_t>(2 * kBlock, kBlock, fullDigests(2));
  EXPECT_EQ(what_of([&] { increment.SynthesizeFullSignature(shortFull); }),
            "Digest for block number '2' is not defined in signature of full image ('2' blocks in total).\n"
            "--tr:Unable to synthesize signature of the full disk image. Disk: 'disk.vmdk', current disk size: "
            "'10000', standard block size: '4096', full restore point size: '8192'.");
  // Digests of 8192-byte blocks cannot stand in for digests of 4096-byte ones, so unequal block
  // sizes are refused.
  const auto otherBlocks = std::make_shared<digest::file_signature_t>(kFileSize, 2 * kBlock, fullDigests(2));
  EXPECT_EQ(first_msg_of([&] { increment.SynthesizeFullSignature(otherBlocks); }),
            "Size of the standard block in full image '8192' is not equal to block size in increment '4096'.");
}

TEST_F(FileRestorePointTest, RecalculatedDigestsComeFromTheStoredBytes) {
  ASSERT_NO_FATAL_FAILURE(Fill());
  struct progress_source_t : IRecalcProgressSource {
    std::shared_ptr<progress::progress_base_t> CreateProgress(std::uint64_t fileSize) override {
      // Keeps each size asked for, which lets the test check that progress was created once and
      // for the full file size.
      sizes.push_back(fileSize);
      return std::make_shared<progress::null_progress_t>();
    }
    std::vector<std::uint64_t> sizes;
  } source;
  // Block 0 comes without a digest: only reading its bytes gives one.
  SBlockRestoreDescriptor noDigest;
  noDigest.InitDataBlock(0, SDataBlockRef::InitUncompressed(0, kBlock), pool::pooled_buffer_t(), nullptr);
  m_point->SetBlockDescriptor(0, noDigest);
  // Starts at 99 so that the 0 expected afterwards proves the call wrote the value.
  std::uint64_t total = 99;
  const auto signature = m_point->RecalcDigests(source, total);
  EXPECT_EQ(source.sizes, (std::vector<std::uint64_t>{kFileSize}));
  EXPECT_EQ(total, 0u);
  EXPECT_EQ(
      elements_of(*signature->GetDigests()),
      (std::vector<std::string>{hex(md5_of(m_block0)), hex(md5_of(std::string(kBlock, '\0'))), hex(md5_of(m_block2))}));

  CFileRestorePoint partial("disk.vmdk", kFileSize, kBlock);
  partial.SetBlockDescriptor(1, sparse(kBlock));
  log_capture_t log;
  // Blocks 0 and 2 are not initialised. Unlike GetDigests, which throws in that state, the
  // recalculation goes on and logs how many blocks it lacked. No layer is needed, because the only
  // block set is sparse.
  partial.RecalcDigests(source, total);
  EXPECT_NE(log.text().find("Some blocks are not initialized in restore point, blocks count: [2]."), std::string::npos);
}

TEST_F(FileRestorePointTest, ThinAllocationTableAndMasks) {
  ASSERT_NO_FATAL_FAILURE(Fill());
  CFileRestorePoint point("disk.vmdk", kFileSize, kBlock);
  point.SetBlockDescriptor(1, sparse(kBlock));
  SBlockRestoreDescriptor archived;
  archived.InitArchived(0, 7, 1808, 900, digest_of(3), nullptr, "");
  point.SetBlockDescriptor(2, archived);

  // Block 0 is not initialised and counts as data; the last block's range ends at the file size.
  auto table = std::make_shared<cnt::CBlocksBitMask>(kFileSize, 1000, false);
  log_capture_t log;
  point.FillThinAllocationTable(table);
  // 5904 = 4096 for block 0 + 1808 for block 2. Counting the last block as a whole one would give
  // 8192.
  EXPECT_NE(log.text().find("Table is initialized. Size of non-zero data: '5904'."), std::string::npos);
  std::string bits;
  for (std::uint64_t i = 0; i < table->GetBitsCount(); ++i) bits += table->GetBit(i) ? '1' : '0';
  // Block 0 covers bytes 0 to 4095 and sets bits 0 to 4; block 2 covers 8192 to 9999 and sets bits
  // 8 and 9. A bit is set as soon as data touches part of its range: bit 4 starts at 4000 and bit
  // 8 at 8000. Bits 5 to 7 lie wholly inside the sparse block.
  EXPECT_EQ(bits, "1111100011");

  auto mask_bits = [](const cnt::CBlocksBitMask& mask) {
    std::string out;
    for (std::uint64_t i = 0; i < mask.GetBitsCount(); ++i) out += mask.GetBit(i) ? '1' : '0';
    return out;
  };
  EXPECT_EQ(mask_bits(*point.GetInitializedBlocksMask()), "011");
  EXPECT_NE(log.text().find("Blocks mask was obtained. [2] blocks have already been initialized."), std::string::npos);
  EXPECT_EQ(mask_bits(*point.GetArchBlocksMask()), "001");

  std::vector<IFileRestorePoint::SBlockInitInfo> info{{2, false}, {0, true}, {1, false}};
  // Answers are written into the caller's records, which may come in any order. The entry for
  // block 0 goes in as true and must come back false, so the incoming flag has no influence.
  point.GetInitializedBlocksInfo(info);
  EXPECT_TRUE(info[0].initialized);
  EXPECT_FALSE(info[1].initialized);
  EXPECT_TRUE(info[2].initialized);
}

TEST_F(FileRestorePointTest, SizeGrowsUntilItIsFinal) {
  m_point->SetBlockDescriptor(2, sparse(1808));
  {
    log_capture_t log;
    // 5 * 4096 + 1 = 20481 bytes: the single extra byte needs a sixth block. Descriptors set
    // earlier survive the growth, and the new blocks start uninitialised.
    m_point->UpdateFileSize(5 * kBlock + 1, false);
    EXPECT_NE(log.text().find("Increasing file restore point size. New file size: [20481]."), std::string::npos);
  }
  EXPECT_EQ(m_point->GetTotalBlocksNum(), 6u);
  EXPECT_TRUE(m_point->IsBlockSparse(2));
  EXPECT_FALSE(m_point->IsBlockInitialized(5));
  EXPECT_FALSE(m_point->IsFileSizeFinal());

  // A smaller size only makes the size final; after that a larger one is ignored silently.
  m_point->UpdateFileSize(100, true);
  EXPECT_EQ(m_point->GetFileSize(), 5 * kBlock + 1);
  EXPECT_TRUE(m_point->IsFileSizeFinal());
  log_capture_t log;
  // Passing false here does not reopen the size: once final, it stays final.
  m_point->UpdateFileSize(100 * kBlock, false);
  EXPECT_EQ(m_point->GetFileSize(), 5 * kBlock + 1);
  EXPECT_TRUE(m_point->IsFileSizeFinal());
  EXPECT_EQ(log.records(), 0u);

  CFileRestorePoint growing("disk", 0, 512);
  // The limit on the number of blocks holds for growth as for construction. It is checked before
  // anything changes, so the point keeps 0 blocks and is not marked final although true was
  // passed.
  EXPECT_EQ(first_msg_of([&] { growing.UpdateFileSize(~std::uint64_t{0}, true); }),
            "File size [18446744073709551615] with the standard block size [512] makes [36028797018963968] blocks, "
            "more than a restore point holds [1073741824].");
  EXPECT_EQ(growing.GetTotalBlocksNum(), 0u);
  EXPECT_FALSE(growing.IsFileSizeFinal());
}

TEST_F(FileRestorePointTest, LayersAreNumberedAndNameTheStoragesOfBlocks) {
  EXPECT_EQ(m_point->AddRestoreLayer(MakeLayer("/backups/a.ksf")), 0);
  EXPECT_EQ(m_point->AddRestoreLayer(MakeLayer("/backups/b.ksi")), 1);
  EXPECT_EQ(m_point->AddRestoreLayer(MakeLayer("/backups/c.ksi")), 2);
  EXPECT_EQ(m_point->GetRestoreLayersNum(), 3u);
  m_point->SetBlockDescriptor(0, stored(2, 0, kBlock, digest_of(1)));
  m_point->SetBlockDescriptor(1, sparse(kBlock));
  m_point->SetBlockDescriptor(2, stored(0, 0, 1808, digest_of(1)));

  auto paths_of = [&](const std::vector<std::uint64_t>& ids) {
    std::vector<stglib::CStgPath> paths;
    m_point->GetBlocksStgPaths(ids, paths);
    std::vector<std::string> out;
    for (const auto& path : paths) out.push_back(path.GetPath());
    return out;
  };
  // Blocks 0 and 2 are asked for twice but each storage is named once. Sparse block 1 has no
  // storage, and layer 1 is left out because no requested block lies in it.
  EXPECT_EQ(paths_of({2, 0, 1, 2, 0}), (std::vector<std::string>{"/backups/a.ksf", "/backups/c.ksi"}));
  EXPECT_EQ(paths_of({1}), std::vector<std::string>{});
  CFileRestorePoint fresh("disk", kFileSize, kBlock);
  std::vector<stglib::CStgPath> none;
  // Blocks without a descriptor add no path and raise no error, as long as their ids are within
  // the file.
  fresh.GetBlocksStgPaths({0, 1, 2}, none);
  EXPECT_TRUE(none.empty());
}

TEST_F(FileRestorePointTest, PropertiesAndCompletion) {
  EXPECT_EQ(first_msg_of([&] { m_point->GetProps(); }), "Custom item properties is not specified for the item.");
  // The same absence is reported in two ways: GetProps throws, while GetBackupMeta returns null.
  // Once set, both give the same object.
  EXPECT_FALSE(m_point->GetBackupMeta());
  const auto props = std::make_shared<cnt::CPropsDictionary>();
  m_point->SetProps(props);
  EXPECT_EQ(m_point->GetProps(), props);
  EXPECT_EQ(m_point->GetBackupMeta(), props);

  const auto info = std::make_shared<CFibSrcRestoreInfo>();
  // A single call both marks the point as completed and stores the restore info; before it the
  // getter returns null.
  m_point->SetCompleted(info);
  EXPECT_TRUE(m_point->IsCompleted());
  EXPECT_EQ(m_point->GetFibSrcRestoreInfo(), info);
}

// Several threads ask one restore point for the digests of sparse blocks of many sizes at once:
// the zero-block digests fill themselves on first use under the point's lock.
TEST(FileRestorePointStress, SparseDigestsFromManyThreadsAreTheZeroBlocksDigests) {
  constexpr std::uint64_t kBlocks = 64;
  CFileRestorePoint point("disk", kBlocks * kBlock, kBlock);
  std::vector<std::vector<char>> expected;
  for (std::uint64_t i = 0; i < kBlocks; ++i) {
    // Sizes step down by 17 from 4096 to 4096 - 63 * 17 = 3025, giving 64 different sizes, so each
    // block needs a zero-block digest of its own. All descriptors are set before the threads
    // start; the threads only ask for results.
    const std::uint64_t size = kBlock - i * 17;
    point.SetBlockDescriptor(i, sparse(size));
    expected.push_back(md5_of(std::string(size, '\0')));
  }
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      std::vector<char> digest;
      for (int round = 0; round < 20; ++round) {
        for (std::uint64_t k = 0; k < kBlocks; ++k) {
          // 7 has no common factor with 64, so k * 7 reaches every block once per round. The shift
          // by thread and round sends threads to different blocks at a time: in round 0, thread 0
          // begins 0, 7, 14 and thread 1 begins 13, 20, 27.
          const std::uint64_t i = (k * 7 + static_cast<std::uint64_t>(t) * 13 + round) % kBlocks;
          point.GetBlockDigest(i, digest);
          if (digest != expected[i]) ++mismatches;
        }
        // In rounds 0, 5, 10 and 15 each thread also builds a whole signature, so walks over all
        // blocks overlap with single digest requests.
        if (round % 5 == 0 && point.GetSignature()->GetDigests()->GetCount() != kBlocks) ++mismatches;
      }
    });
  }
  // The threads hold references to the local point, the expected digests and the counter, so they
  // must all end before the result is read and those locals go out of scope.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace file_restore_point_test
}  // namespace stglib::shared
