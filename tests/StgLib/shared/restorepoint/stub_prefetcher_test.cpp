// SPDX-License-Identifier: GPL-3.0-or-later
// The prefetcher through which a file restore point reaches its restore layers.
#include "StgLib/stglib/shared/restorepoint/stub_prefetcher.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "StgLib/stglib/shared/restorepoint/block_restore_descriptor.h"
#include "StgLib/stglib/shared/restorepoint/restore_layer.h"
#include "core/exc/exceptions.h"
#include "io/block/content_buf.h"
#include "tests/support/exception_text.h"

namespace stglib::shared {
namespace stub_prefetcher_test {

using testsupport::what_of;

// Answers with its own name: a block whose bytes are the name, or the name copied into a read.
class named_layer_t : public IRestoreLayer {
 public:
  explicit named_layer_t(std::string name) : m_name(std::move(name)) {}

  stglib::CStgPath GetStgLayerPath() override { return stglib::CStgPath(); }
  // The failure comes before the recording, so a refused call leaves no trace in modes or offsets.
  // Otherwise both values are noted as they arrived, which lets a test check what the prefetcher
  // passed on.
  io::block::data_block_ref_t GetBlockSource(const SBlockRestoreDescriptor& descriptor, std::uint32_t mode) override {
    if (fail) throw exc::runtime_exc_t("layer [%1] cannot read.", m_name);
    modes.push_back(mode);
    offsets.push_back(descriptor.GetLocation().storageOffset);
    // The block gets its own copy of the name and is marked uncompressed, so its content can be
    // compared directly.
    io::block::content_ref_t content = io::block::AllocContentBuf(m_name.size());
    std::memcpy(content->GetData(), m_name.data(), m_name.size());
    return io::block::CDataBlock::Create(m_name.size(), io::block::kCompressionNone, content, {}, nullptr);
  }
  // The offset counts within the name, and the caller keeps offset plus count inside it: for
  // "third", offset 1 and count 3 give "hir".
  void ReadDataInBlock(const SDataBlockRef& ref, std::uint64_t offset, std::uint64_t count, void* buffer) override {
    offsets.push_back(ref.storageOffset);
    std::memcpy(buffer, m_name.data() + offset, count);
  }
  std::shared_ptr<IRestoreLayerDigestsRecalcHandle> CreateDigestsRecalcHandle() override { return nullptr; }

  std::vector<std::uint32_t> modes;
  // Filled by both kinds of read, whereas modes is filled by GetBlockSource alone.
  std::vector<std::uint64_t> offsets;
  // Affects GetBlockSource and stays in force until it is cleared.
  bool fail = false;

 private:
  std::string m_name;
};

// The descriptor always names layer 0. The tests pass the wanted identifier to ReadBlock
// separately, so an answer from another layer shows that the argument decides.
SBlockRestoreDescriptor descriptor_at(std::uint64_t storageOffset) {
  SBlockRestoreDescriptor descriptor;
  descriptor.InitDataBlock(0, SDataBlockRef::InitUncompressed(storageOffset, 16), pool::pooled_buffer_t(), nullptr);
  return descriptor;
}

// Takes the content without decoding, which holds for named_layer_t because its blocks are
// uncompressed. The size is passed explicitly, since the bytes have no terminator.
std::string bytes_of(const io::block::data_block_ref_t& block) {
  const io::block::CContentBuf* content = block->GetContentBuf();
  return std::string(reinterpret_cast<const char*>(content->GetData()), content->GetSize());
}

TEST(StubPrefetcher, ANewPrefetcherKnowsNoExtent) {
  CStubPrefetcher prefetcher;
  EXPECT_EQ(what_of([&] { prefetcher.GetExtent(0); }), "Invalid extent id.");
  // With no extents even identifier 0 is out of range. The text gives the identifier, the number
  // of extents and the operation.
  EXPECT_EQ(what_of([&] { prefetcher.ReadBlock(0, descriptor_at(0), 0); }),
            "Invalid identifier of the source storage: [0]. Initialized number of extents: [0]. in ReadBlock");
  char buffer[4];
  EXPECT_EQ(what_of([&] { prefetcher.ReadDataInBlock(0, SDataBlockRef(), 0, 1, buffer); }),
            "Invalid identifier of the source storage: [0]. Initialized number of extents: [0]. in ReadDataInBlock");
}

TEST(StubPrefetcher, ReadsGoToTheLayerOfTheirIdentifier) {
  CStubPrefetcher prefetcher;
  auto first = std::make_shared<named_layer_t>("first");
  auto second = std::make_shared<named_layer_t>("second");
  auto third = std::make_shared<named_layer_t>("third");
  // Identifiers are handed out in the order of adding, starting at 0.
  EXPECT_EQ(prefetcher.AddExtent(first), 0u);
  EXPECT_EQ(prefetcher.AddExtent(second), 1u);
  EXPECT_EQ(prefetcher.AddExtent(third), 2u);
  EXPECT_EQ(prefetcher.GetExtent(1), second);

  // The descriptor says layer 0 and the call says 1; the answer comes from "second".
  EXPECT_EQ(bytes_of(prefetcher.ReadBlock(1, descriptor_at(77), 2)), "second");
  EXPECT_EQ(second->modes, std::vector<std::uint32_t>{2}) << "the mode reaches the layer unchanged";
  EXPECT_EQ(second->offsets, std::vector<std::uint64_t>{77});
  char buffer[3] = {};
  prefetcher.ReadDataInBlock(2, SDataBlockRef::InitUncompressed(5, 16), 1, 3, buffer);
  EXPECT_EQ(std::string(buffer, 3), "hir");
  EXPECT_EQ(third->offsets, std::vector<std::uint64_t>{5});
  // The first layer was never asked for a block, although the descriptor carried its identifier.
  EXPECT_TRUE(first->modes.empty());

  // With three extents the valid identifiers are 0 to 2, so 3 is the first one refused.
  EXPECT_EQ(what_of([&] { prefetcher.ReadDataInBlock(3, SDataBlockRef(), 0, 1, buffer); }),
            "Invalid identifier of the source storage: [3]. Initialized number of extents: [3]. in ReadDataInBlock");
  EXPECT_EQ(what_of([&] { prefetcher.GetExtent(3); }), "Invalid extent id.");

  // A layer's failure passes out unchanged.
  second->fail = true;
  EXPECT_EQ(what_of([&] { prefetcher.ReadBlock(1, descriptor_at(0), 0); }), "layer [second] cannot read.");
}

TEST(StubPrefetcher, ALayerAddedTwiceAnswersUnderBothIdentifiersAndLivesWithThePrefetcher) {
  auto prefetcher = std::make_shared<CStubPrefetcher>();
  auto layer = std::make_shared<named_layer_t>("twice");
  // Watches the layer without keeping it alive.
  std::weak_ptr<named_layer_t> watch = layer;
  EXPECT_EQ(prefetcher->AddExtent(layer), 0u);
  // Adding the same layer again gives a new identifier instead of returning the first.
  EXPECT_EQ(prefetcher->AddExtent(layer), 1u);
  // Drops the test's own reference, so from here on the prefetcher is what keeps the layer alive.
  layer.reset();
  EXPECT_EQ(bytes_of(prefetcher->ReadBlock(0, descriptor_at(1), 0)), "twice");
  EXPECT_EQ(bytes_of(prefetcher->ReadBlock(1, descriptor_at(2), 0)), "twice");
  EXPECT_EQ(prefetcher->GetExtentsCount(), 2u);
  EXPECT_FALSE(watch.expired());
  // Both entries have to let go of the layer here; one reference left behind would keep the watch
  // from expiring.
  prefetcher.reset();
  EXPECT_TRUE(watch.expired()) << "releasing the prefetcher releases every layer reference";
}

}  // namespace stub_prefetcher_test
}  // namespace stglib::shared
