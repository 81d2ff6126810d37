// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/shared/restorepoint/blocks_stream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/exc/exceptions.h"
#include "io/area/data_area.h"
#include "io/area/filler_area.h"
#include "tests/StgLib/shared/stgfile/mem_extent.h"
#include "tests/support/exception_text.h"

namespace stglib::shared {
namespace blocks_stream_test {

using testsupport::first_msg_of;

// Reads files described by a descriptor array as a sequence of areas. The stream walks the slots
// in order: runs of unset blocks become unchanged fillers, runs of sparse blocks become sparse
// areas, and stored blocks are fetched from the restore layer as data areas. A null area marks the
// end. The fixture supplies a layer over an in-memory extent, the array and the key sets. A test
// fills the array first and then builds the stream on it.
constexpr std::uint64_t kBlock = 1048576;

std::vector<char> digest_of(std::uint8_t first) {
  std::vector<char> digest(16);
  for (int i = 0; i < 16; ++i) digest[i] = static_cast<char>(first + i);
  return digest;
}

// One size serves as the uncompressed, allocated and compressed size, so the positions reported
// later are plain sums of these arguments. It has to fit into 32 bits because of the cast.
SBlockRestoreDescriptor stored(std::uint64_t offset, std::uint64_t size) {
  SBlockRestoreDescriptor d;
  d.InitDataBlock(0, SDataBlockRef::InitInBlock(offset, 0xFF, static_cast<std::uint32_t>(size), size, size),
                  pool::pooled_buffer_t(digest_of(1)), nullptr);
  return d;
}

// The fill value ends up in the id, whose first byte lets a test tell the sets apart. The set
// holds no keys, since nothing here decrypts.
crypto::keyset_ptr_t key_set(std::uint8_t fill) {
  crypto::CKeySetId::raw_t raw;
  raw.fill(fill);
  return std::make_shared<crypto::CKeySet>(std::make_shared<crypto::CKeySetId>(raw), 1, L"", 2, crypto::key_list_t(),
                                           crypto::repair_rec_list_t(), FILETIME{});
}

// Plain copies of an area's numbers, so that tests can compare areas after the areas themselves
// are released.
struct area_view_t {
  std::uint32_t type;
  std::uint64_t id;
  std::uint64_t offset;
  std::uint64_t length;
  std::uint64_t blocks;
};

// Reads until the null area, so the stream is at its end afterwards and a further ReadArea must
// give null again.
std::vector<area_view_t> drain(CBlocksStream& stream) {
  std::vector<area_view_t> areas;
  while (io::area::area_ptr_t area = stream.ReadArea())
    areas.push_back({area->GetType(), area->GetId(), area->GetOffset(), area->GetLength(), area->GetBlocksCount()});
  return areas;
}

class BlocksStreamTest : public testing::Test {
 protected:
  BlocksStreamTest()
      : m_extent(std::make_shared<stgtest::mem_extent_t>(std::string(8192, 'd'))),
        m_layer(m_extent, std::make_shared<CDataBlockReader>(kBlock, 0), nullptr, kBlock, 0),
        m_descriptors(kBlock) {}

  // Has to stay above m_layer. Members are built in the order of declaration, and the layer's
  // constructor takes this pointer. The extent has 8192 bytes, so the stored blocks in the tests
  // use offsets and sizes within that.
  std::shared_ptr<stgtest::mem_extent_t> m_extent;
  CRestoreLayer m_layer;
  CBlockRestoreDescriptorsArray m_descriptors;
  crypto::CRestoreKeySetCollection m_keySets;
};

TEST_F(BlocksStreamTest, UnsetBlocksBecomeFillersOfAtMost255Blocks) {
  m_descriptors.Reset(600);
  // 599 whole blocks and 100 bytes fill 600 slots. With at most 255 blocks in a filler they split
  // into 255 + 255 + 90.
  const std::uint64_t fileSize = 599 * kBlock + 100;
  CBlocksStream stream(m_descriptors, kBlock, fileSize, m_layer, m_keySets);
  const std::vector<area_view_t> areas = drain(stream);
  ASSERT_EQ(areas.size(), 3u);
  EXPECT_EQ(areas[0].blocks, 255u);
  EXPECT_EQ(areas[1].blocks, 255u);
  EXPECT_EQ(areas[2].blocks, 90u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(areas[i].type, io::area::kAreaUnchanged);
    // Ids number the areas and not the blocks: the second filler has id 1 although it starts at
    // block 255.
    EXPECT_EQ(areas[i].id, i);
  }
  EXPECT_EQ(areas[1].offset, 255 * kBlock);
  // The last filler stops at the end of the file, inside its last block.
  EXPECT_EQ(areas[2].offset + areas[2].length, fileSize);
  // Reading past the end is allowed and gives null again.
  EXPECT_EQ(stream.ReadArea(), nullptr);
  EXPECT_EQ(stream.GetName(), "blocks stream for digests calc");
}

TEST_F(BlocksStreamTest, EmptyArrayEndsAtOnce) {
  m_descriptors.Reset(0);
  CBlocksStream stream(m_descriptors, kBlock, 0, m_layer, m_keySets);
  EXPECT_EQ(stream.ReadArea(), nullptr);
}

TEST_F(BlocksStreamTest, StoredBlocksBecomeDataAreasWithRunningTotals) {
  // Blocks: 0-1 unset, 2 stored, 3-4 sparse, 5 stored, 6 unset.
  m_descriptors.Reset(7);
  m_descriptors.SetDescriptor(2, stored(0, 300));
  m_descriptors.SetDescriptor(3, m_descriptors.CreateDefaultSparseDescriptor());
  SBlockRestoreDescriptor smallSparse;
  smallSparse.InitSparse(4096, digest_of(9));
  // A sparse descriptor of another size than the block before it. Both still join into one sparse
  // area of two blocks, counted by slots and not by the descriptors' sizes.
  m_descriptors.SetDescriptor(4, smallSparse);
  m_descriptors.SetDescriptor(5, stored(1000, 200));
  // Block 6 holds just 10 bytes of the file, which is the length expected of the last filler.
  const std::uint64_t fileSize = 6 * kBlock + 10;
  CBlocksStream stream(m_descriptors, kBlock, fileSize, m_layer, m_keySets);

  std::vector<io::area::area_ptr_t> areas;
  while (io::area::area_ptr_t area = stream.ReadArea()) areas.push_back(area);
  ASSERT_EQ(areas.size(), 5u);
  const std::uint32_t types[] = {io::area::kAreaUnchanged, io::area::kAreaData, io::area::kAreaSparse,
                                 io::area::kAreaData, io::area::kAreaUnchanged};
  for (std::size_t i = 0; i < areas.size(); ++i) {
    EXPECT_EQ(areas[i]->GetType(), types[i]) << i;
    EXPECT_EQ(areas[i]->GetId(), i);
  }
  EXPECT_EQ(areas[0]->GetBlocksCount(), 2u);
  EXPECT_EQ(areas[2]->GetOffset(), 3 * kBlock);
  EXPECT_EQ(areas[2]->GetBlocksCount(), 2u);
  EXPECT_EQ(areas[4]->GetLength(), 10u);

  const io::block::fib_block_ref_t first = areas[1]->GetFibBlock(0);
  // The identity is made of the block index, its offset in the file, 2 * kBlock, and the stored
  // size of 300.
  EXPECT_EQ(first->GetIdentity(), io::block::block_identity_t(2, 2 * kBlock, 300));
  EXPECT_TRUE(areas[1]->GetExtInfo().HasEndPosition());
  // The end position adds up the stored bytes delivered so far: 300 after block 2 and 300 + 200 =
  // 500 after block 5. The sparse area between them adds nothing.
  EXPECT_EQ(areas[1]->GetExtInfo().endPosition, 300u);
  EXPECT_EQ(areas[3]->GetExtInfo().endPosition, 500u);
  EXPECT_EQ(areas[3]->GetFibBlock(0)->GetDataBlock().GetCompressedDataSize(), 200u);
  // Fillers carry no position.
  EXPECT_FALSE(areas[0]->GetExtInfo().HasEndPosition());
}

// A layer that fails its first request.
class flaky_layer_t : public IRestoreLayer {
 public:
  // Keeps a reference, so the wrapped layer must outlive this one.
  explicit flaky_layer_t(IRestoreLayer& inner) : m_inner(inner) {}
  stglib::CStgPath GetStgLayerPath() override { return m_inner.GetStgLayerPath(); }
  io::block::data_block_ref_t GetBlockSource(const SBlockRestoreDescriptor& descriptor, std::uint32_t mode) override {
    // The counter is compared before it is raised, so the first call sees 0 and throws, and later
    // calls go through to the inner layer.
    if (m_failures++ == 0) throw exc::runtime_exc_t("layer is busy");
    return m_inner.GetBlockSource(descriptor, mode);
  }
  void ReadDataInBlock(const SDataBlockRef& ref, std::uint64_t offset, std::uint64_t count, void* buffer) override {
    m_inner.ReadDataInBlock(ref, offset, count, buffer);
  }
  std::shared_ptr<IRestoreLayerDigestsRecalcHandle> CreateDigestsRecalcHandle() override {
    return m_inner.CreateDigestsRecalcHandle();
  }

 private:
  IRestoreLayer& m_inner;
  int m_failures = 0;
};

TEST_F(BlocksStreamTest, LayerFailurePassesThroughAndTheBlockIsTriedAgain) {
  m_descriptors.Reset(1);
  m_descriptors.SetDescriptor(0, stored(0, 100));
  flaky_layer_t layer(m_layer);
  CBlocksStream stream(m_descriptors, kBlock, 100, layer, m_keySets);
  EXPECT_EQ(first_msg_of([&] { stream.ReadArea(); }), "layer is busy");
  // The failed read must not use up the block or an area id. A stream that moved on before asking
  // the layer would return null here and lose block 0 without notice.
  const io::area::area_ptr_t area = stream.ReadArea();
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(area->GetId(), 0u);
  EXPECT_EQ(area->GetFirstBlockId(), 0u);
  EXPECT_EQ(stream.ReadArea(), nullptr);
}

TEST_F(BlocksStreamTest, NamesACopyOfTheKeySetsItWasGiven) {
  m_keySets.AddKeySet(key_set(1));
  m_keySets.AddAuxKeySet(key_set(2));
  m_descriptors.Reset(0);
  CBlocksStream stream(m_descriptors, kBlock, 0, m_layer, m_keySets);
  // Emptying the caller's collection after the stream is built shows that the stream does not
  // depend on it any more.
  m_keySets.Clear();

  crypto::CRestoreKeySetCollection collected;
  collected.AddKeySet(key_set(3));
  // Collecting adds to what is already there: set 3 stays first and set 1 follows it. The
  // auxiliary set 2 goes to the auxiliary list and is not mixed with the others.
  stream.CollectKeySets(collected);
  ASSERT_EQ(collected.GetKeySets().Size(), 2u);
  EXPECT_EQ(collected.GetKeySets().GetList()[1]->GetId()->GetData()[0], 1);
  ASSERT_EQ(collected.GetAuxKeySets().Size(), 1u);
  EXPECT_EQ(collected.GetAuxKeySets().GetList()[0]->GetId()->GetData()[0], 2);
}

}  // namespace blocks_stream_test
}  // namespace stglib::shared
