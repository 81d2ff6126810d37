// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/internal/blocks/digest_data_block_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "StgLib/stglib/shared/cloud/delay_load_data_source.h"
#include "StgLib/stglib/shared/cloud/digest_block_map.h"
#include "StgLib/stglib/shared/restorepoint/block_restore_descriptor.h"
#include "StgLib/stglib/tstg/internal/blocks/blocks_store.h"
#include "StgLib/stglib/tstg/internal/blocks/blocks_store_meta.h"
#include "StgLib/stglib/tstg/internal/meta/meta.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/stg_format.h"
#include "compression/digest_engine.h"
#include "io/block/content_buf.h"
#include "tests/StgLib/tstg/internal/meta/store/metavecs/metastore_test_support.h"
#include "tests/support/exception_text.h"

namespace digeststoretest {

using namespace stglib::tstg;
using testing::HasSubstr;
using testsupport::first_msg_of;
using testsupport::what_of;

// Exercises a block store that keeps descriptors in the storage's meta while the content goes to a
// map keyed by digest. block_of turns a string into an uncompressed block with its MD5 digest, the
// form in which blocks enter the store and come back from the map. storage_t wires a formatted
// test file, its meta, the digest store and the CBlocksStore above it. The tests mostly write and
// read through that upper store, then compare the map's counters and the descriptor with what the
// calls should have caused.
io::block::data_block_ref_t block_of(const std::string& bytes) {
  const io::block::content_ref_t content = io::block::AllocContentBuf(bytes.size());
  std::memcpy(content->GetData(), bytes.data(), bytes.size());
  content->SetDataSize(bytes.size());
  const auto md5 = alglib::calc::CalcMd5Digest(bytes.data(), bytes.size());
  return io::block::CDataBlock::Create(bytes.size(), io::block::kCompressionNone, content,
                                       io::block::digest_ref_t(md5.data(), md5.size()), nullptr);
}

// A digest block map in memory that counts what it is asked.
class memory_map_t : public stglib::shared::IDigestBlockMap {
 public:
  // Entries are keyed by the raw digest bytes, so a second block of equal content overwrites its
  // own entry and the size of blocks is the number of distinct digests.
  void AddBlock(const io::block::data_block_ref_t& block) override {
    const auto content = block->GetContentRef();
    const auto& digest = block->GetDigest();
    blocks[std::string(digest.begin(), digest.end())] =
        std::string(reinterpret_cast<const char*>(content->GetData()), content->GetSize());
  }
  // Rebuilds the block from the stored bytes, which computes the digest afresh. A digest that was
  // never added makes at() throw std::out_of_range.
  io::block::data_block_ref_t ReadBlock(const io::block::digest_ref_t& digest,
                                        const io::block::keyset_id_ptr_t&) override {
    ++reads;
    return block_of(blocks.at(std::string(digest.data(), digest.size())));
  }
  // Counts the source but reads nothing here; the source gets the map itself, so a later load of
  // the content shows up in reads.
  std::shared_ptr<io::block::IDataBlockSource> CreateBlockSource(const io::block::digest_ref_t& digest,
                                                                 const io::block::keyset_id_ptr_t& keySet,
                                                                 std::uint64_t storedSize) override {
    ++sources;
    return std::make_shared<stglib::shared::CDelayLoadDataSource>(shared_from_this_map(), io::block::kCompressionNone,
                                                                  digest, keySet, storedSize);
  }
  std::shared_ptr<IMetaFlushSink> CreateFlushSink() override { return nullptr; }
  util::guid_t GetStorageId() override { return util::guid_t(); }

  // Must be set before CreateBlockSource runs, as calling an empty std::function throws; storage_t
  // does it in its constructor.
  std::function<std::shared_ptr<stglib::shared::IDigestBlockMap>()> shared_from_this_map;
  std::map<std::string, std::string> blocks;
  int reads = 0;
  int sources = 0;
};

struct storage_t {
  storage_t() {
    auto file = std::make_shared<storetest::fault_stg_file_t>();
    CAllocPos pos;
    format = CStgFormat::Create(*CStgFormatRW::Format(file, pos, true, "md5", 65536, 3, 12, util::guid_t()));
    meta = CMeta::Format(format, file, pos);
    // Captures the raw this pointer: a captured shared pointer would make the map own itself and
    // never be freed. The storage_t must therefore stay where it was built.
    map->shared_from_this_map = [this] { return map; };
    // The digest store and the blocks store below get the same blocks meta, so both work on one
    // set of descriptors.
    data = std::make_shared<CDigestDataBlockStore>(map, meta->GetBlocksStoreMeta());
    store = std::make_shared<CBlocksStore>(format, file, meta->GetBlocksStoreMeta(), data, nullptr);
  }
  const SStgBlockDescriptor& descriptor(std::uint64_t id) {
    return meta->GetBlocksStoreMeta()->OpenDescriptor(id).Get();
  }

  std::shared_ptr<CStgFormat> format;
  std::shared_ptr<CMeta> meta;
  std::shared_ptr<memory_map_t> map = std::make_shared<memory_map_t>();
  std::shared_ptr<CDigestDataBlockStore> data;
  std::shared_ptr<CBlocksStore> store;
};

TEST(DigestDataBlockStoreTest, TheSameContentTwiceIsOneDescriptorOneMapEntryAndTheSummedUsage) {
  storage_t s;
  const std::uint64_t a = s.store->WriteBlock(block_of("hello"), nullptr, false, 2);
  const std::uint64_t b = s.store->WriteBlock(block_of("hello"), nullptr, false, 3);
  EXPECT_EQ(a, b);
  EXPECT_EQ(s.map->blocks.size(), 1u);
  const SStgBlockDescriptor& d = s.descriptor(a);
  // The last argument of WriteBlock is the usage to add: 2 from the first write and 3 from the
  // second give 5.
  EXPECT_EQ(std::uint32_t{d.usageCounter}, 5u);
  // A fixed marker stands in place of a file position, and the allocated size is 0, since the
  // content lies in the map.
  EXPECT_EQ(std::uint64_t{d.offset}, CDigestDataBlockStore::kMapOffset);
  EXPECT_EQ(std::uint32_t{d.allocSize}, 0u);
  EXPECT_TRUE(d.IsDeduplicated());
  EXPECT_EQ(d.format, 4u);
}

TEST(DigestDataBlockStoreTest, ReadsAskTheMapAtOnceOrOnlyWhenTheContentIsNeeded) {
  storage_t s;
  const std::uint64_t id = s.store->WriteBlock(block_of("some content"), nullptr, false, 1);
  const auto now = s.store->ReadBlock(id, false);
  // Even the immediate read only creates a source; the content itself has not been fetched yet.
  EXPECT_EQ(s.map->sources, 1);
  EXPECT_EQ(s.map->reads, 0);
  const auto delayed = s.store->ReadBlock(id, true);
  EXPECT_EQ(s.map->sources, 1) << "a delayed read does not touch the map";
  EXPECT_EQ(s.map->reads, 0);
  // Asking for the content is what triggers the one read of the map.
  const auto content = delayed->GetContentRef();
  EXPECT_EQ(s.map->reads, 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(content->GetData()), content->GetSize()), "some content");
}

TEST(DigestDataBlockStoreTest, RefusalsNameTheBlock) {
  storage_t s;
  const std::uint64_t id = s.store->WriteBlock(block_of("x"), nullptr, false, 1);
  EXPECT_THAT(what_of([&] { s.data->LinkBlock(*block_of("x"), 9); }),
              HasSubstr("Attempt to relink block [9] in digest block store (block digest: ["));
  // This kind of reference carries format version 2, which the digest store refuses; the missing
  // digest is printed as <null>.
  const auto ref = stglib::shared::SDataBlockRef::InitWithSize(0, 10);
  const std::string wrongKind = what_of([&] { s.data->ReadBlock(nullptr, ref, pool::pooled_buffer_t(), nullptr, 0); });
  EXPECT_THAT(wrongKind, HasSubstr("Unsupported block format version: [2]"));
  EXPECT_THAT(wrongKind, HasSubstr("block digest: [<null>]"));
  // This reference passes the version check, so the same null digest now fails at the next check.
  const auto current = stglib::shared::SDataBlockRef::InitUncompressed(0, 10);
  EXPECT_THAT(what_of([&] { s.data->ReadBlock(nullptr, current, pool::pooled_buffer_t(), nullptr, 0); }),
              HasSubstr("Block digest is not provided"));
  EXPECT_EQ(first_msg_of([&] { s.data->ReadDataInBlock(nullptr, current, 0, 1, nullptr); }),
            "CDigestDataBlockStore::ReadDataInBlock: not yet implemented");
  // A counter at its limit is not carried past it.
  s.store->AddBlockRef(id, 2147483646);
  // The counter stands at 1 + 2147483646 = 2147483647, the largest signed 32-bit value, so adding
  // 1 more has to fail.
  EXPECT_THAT(what_of([&] { s.store->WriteBlock(block_of("x"), nullptr, false, 1); }),
              HasSubstr("Cannot increase usage counter for external block [0]"));
  // The refused write must leave the counter as it was.
  EXPECT_EQ(std::uint32_t{s.descriptor(id).usageCounter}, 2147483647u);
}

}  // namespace digeststoretest
