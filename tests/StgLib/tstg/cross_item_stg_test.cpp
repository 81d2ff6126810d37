// SPDX-License-Identifier: GPL-3.0-or-later
// The cross-item reader and writer over the internals of a storage in memory whose items are
// built through the directory: block properties and data by (item id, block) path, and
// rehydration of archived blocks of several items into one stored block.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "StgLib/stglib/shared/blockread/data_block_listing.h"
#include "StgLib/stglib/shared/blockread/stg_items_collection.h"
#include "StgLib/stglib/shared/extfs/ext_fib_identity.h"
#include "StgLib/stglib/shared/stgfile/ht_stg_file.h"
#include "StgLib/stglib/stg_lib_context.h"
#include "StgLib/stglib/stg_path.h"
#include "StgLib/stglib/tstg/cross_item_stg_reader.h"
#include "StgLib/stglib/tstg/cross_item_stg_writer.h"
#include "StgLib/stglib/tstg/internal/blocks/blocks_store.h"
#include "StgLib/stglib/tstg/internal/blocks/blocks_store_meta.h"
#include "StgLib/stglib/tstg/internal/meta/dir/dir.h"
#include "StgLib/stglib/tstg/internal/meta/dir/fib_meta.h"
#include "StgLib/stglib/tstg/internal/meta/dir/folder_meta.h"
#include "StgLib/stglib/tstg/internal/meta/dir/patch_meta.h"
#include "StgLib/stglib/tstg/internal/meta/meta.h"
#include "StgLib/stglib/tstg/internal/meta/records/block_location.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/descriptor_vecs.h"
#include "core/posix/posix_file.h"
#include "io/block/compression_spec.h"
#include "io/block/content_buf.h"
#include "tests/StgLib/stg_test_support.h"
#include "tests/StgLib/tstg/internal/meta/meta_test_support.h"
#include "tests/StgLib/tstg/stg_internal_test_support.h"
#include "tests/logging/log_capture.h"
#include "tests/support/bytes.h"
#include "tests/support/temp_dir.h"

namespace crossitemtest {
namespace {

using namespace stglib::tstg;
using stginttest::lines_of;
using stgtest::bytes_t;

// Block n of an item starts at n * 65536, so block 2 lies at 128 KiB and block 512 at exactly 32
// MiB. In the expected hex dumps this size reads 00000100, low byte first.
constexpr std::uint32_t kBlock = 65536;
// Ids of the items path map every test uses.
constexpr std::uint32_t kDisk = 0;      // vm/disk: internal FIB
constexpr std::uint32_t kPatch = 1;     // p: patch
constexpr std::uint32_t kReserved = 2;  // reserved: internal FIB whose one block is reserved
constexpr std::uint32_t kFolder = 3;    // vm: folder
constexpr std::uint32_t kMirror = 4;    // mirror: external FIB
// The path is in the items map but no such item is created, so the id resolves and the open fails.
// An id outside the map, such as 99, fails one step earlier and with another message.
constexpr std::uint32_t kGone = 5;      // gone: no such item

// Skips whatever is not a hex digit, so expected bytes can be grouped with spaces. Digits are
// taken in pairs, and an odd one at the end is dropped.
bytes_t unhex(const std::string& text) {
  std::string digits;
  for (const char c : text)
    if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
  bytes_t bytes;
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  return bytes;
}

// Each byte is the low 8 bits of the sum: for seed 1, byte 0 is 31, byte 1 is 38 and byte 251 is
// 1789 mod 256 = 253. The i / 251 term keeps the content from repeating every 256 bytes.
std::string stored_bytes(std::uint8_t seed, std::uint32_t size) {
  std::string bytes(size, '\0');
  for (std::uint32_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed * 31 + i * 7 + i / 251);
  return bytes;
}

// A block of `size` bytes kept in `stored` bytes of seed-made content, with digest(seed).
io::block::data_block_ref_t make_block(std::uint8_t seed, std::uint32_t size = kBlock, std::uint32_t stored = kBlock,
                                       std::uint8_t compression = io::block::kCompressionNone) {
  // The bytes are not really compressed, whatever `compression` says; it is only recorded with the
  // block. The digest comes from the seed too, not from the content, so a record matches a block
  // when both use the same seed.
  const std::string bytes = stored_bytes(seed, stored);
  io::block::content_ref_t content = io::block::AllocContentBuf(stored);
  std::copy(bytes.begin(), bytes.end(), content->GetData());
  const auto digest = metatest::digest(seed);
  return io::block::CDataBlock::Create(size, compression, content, pool::pooled_buffer_t(digest.data(), 16), nullptr);
}

pool::byte_vector_t block_digest(std::uint8_t seed) {
  const auto digest = metatest::digest(seed);
  return pool::byte_vector_t(digest.begin(), digest.end());
}

// Returns the bytes as they are kept, without decompressing them: a block of 65536 bytes stored in
// 100 gives 100 bytes.
std::string content_of(io::block::CDataBlock& block) {
  const io::block::content_ref_t content = block.GetContentRef();
  return std::string(reinterpret_cast<const char*>(content->GetData()), content->GetSize());
}

// Gives the same answer whichever block is asked about. The storage below hands it to
// ResetBlockVersions to turn a stored block into a reserved one.
class reserving_stats_t : public IDataBlockStatsSource {
 public:
  SDataBlockStats GetDataBlockStats(std::uint64_t) override { return {1234, io::block::kCompressionNone}; }
};

// Counts how often the items are looked up: once per opened item, once per item name of a message.
class counting_items_t : public stglib::shared::IStgItemsCollection {
 public:
  explicit counting_items_t(std::shared_ptr<IStgItemsCollection> inner) : m_inner(std::move(inner)) {}
  stglib::shared::split_path_t GetItemPath(std::uint32_t id) const override {
    // Counted before the call is passed on, so a lookup that throws for an unknown id counts as
    // well.
    ++lookups;
    return m_inner->GetItemPath(id);
  }
  // Mutable because GetItemPath is const in the interface.
  mutable int lookups = 0;

 private:
  std::shared_ptr<IStgItemsCollection> m_inner;
};

// A 64 KiB-block storage in memory:
//   vm/disk   blocks 0 stored (digest 1), 1 sparse, 2 archived (digest 3), 3 stored in 100 bytes (digest 4)
//   p         patch of a 513-block FIB: 2 stored (digest 5); 3 and 512 archived (digest 3); 4 archived (digest 9)
//   reserved  block 0 reserved
//   vm        the folder itself; mirror an external FIB
struct storage_t {
  // Over a file in memory unless another is given.
  explicit storage_t(std::shared_ptr<stglib::shared::IStgFile> file = std::make_shared<stginttest::fault_stg_file_t>())
      : layer(stginttest::layer_of(file)),
        internals(CStgInternal::Create(layer, nullptr, nullptr, kBlock, 3, nullptr)) {
    const auto root = meta().GetDir()->GetRoot();
    bool opened = false;
    {
      // The handle ends with this inner scope, so the item is no longer held open when the next
      // one is built.
      const auto disk = CDir::CreateFolder(root, {"vm"})->CreateIntFib("disk", nullptr, opened);
      CFibContentMeta& content = disk->GetFibContentMeta();
      // The record gets the same digest as the block it points to, since both use seed 1. The
      // other stored blocks here pair their seeds in the same way.
      content.AppendBlock(0, kBlock, metatest::digest(1), store(make_block(1)), nullptr);
      // With no storage block given, the record becomes a sparse block, though it still has a
      // digest.
      content.AppendBlock(1, kBlock, metatest::digest(2));
      // Seed 3 is also used for blocks 3 and 512 of the patch, so a single rehydrated block can
      // serve all three places.
      content.AppendArchivedBlock(2, kBlock, 77, metatest::digest(3), nullptr);
      content.AppendBlock(3, kBlock, metatest::digest(4), store(make_block(4, kBlock, 100, io::block::kCompressionRle)),
                          nullptr);
    }
    {
      // 513 blocks make 512 the last valid index, and that block starts at exactly 32 MiB, which
      // the flush controller test needs.
      const auto patch = root->CreatePatch("p", 513ull * kBlock, opened);
      patch->SetDataBlock(2, kBlock, metatest::digest(5), store(make_block(5)), nullptr);
      for (const auto& [fibBlock, seed] :
           std::vector<std::pair<std::uint64_t, std::uint8_t>>{{3, 3}, {4, 9}, {512, 3}}) {
        // The first call creates the record with its digest but no storage block, and the second
        // marks it archived. The archive references are 73, 74 and 582 for blocks 3, 4 and 512.
        patch->SetDataBlock(fibBlock, kBlock, metatest::digest(seed), kNoBlockId, nullptr);
        patch->SetBlockArchived(fibBlock, static_cast<std::uint32_t>(70 + fibBlock));
      }
    }
    {
      const auto reserved = root->CreateIntFib("reserved", nullptr, opened);
      // The block is first stored in the ordinary way; ResetBlockVersions then makes it the
      // reserved block that reads have to refuse.
      reserved->GetFibContentMeta().AppendBlock(0, kBlock, metatest::digest(6), store(make_block(6)), nullptr);
      reserving_stats_t stats;
      reserved->ResetBlockVersions(stats);
    }
    stglib::shared::CExtFibIdentity identity;
    identity.SetAbsPath("/replica/mirror.vmdk");
    root->CreateExtFib("mirror", identity);

    const auto map = std::make_shared<stglib::shared::CItemsPathMap>();
    // Ids follow the order in which paths are added, from 0 for vm/disk to 5 for gone. The
    // constants at the top depend on this order, so a new path belongs at the end.
    for (const char* path : {"vm/disk", "p", "reserved", "vm", "mirror", "gone"})
      stglib::shared::AddItemPath(*map, path);
    items = std::make_shared<counting_items_t>(std::make_shared<stglib::shared::CItemsPathMapCollection>(map));
  }

  CMeta& meta() { return internals->GetMeta(); }
  CBlocksStore& blocks() { return *internals->GetBlocksStore(); }
  // Puts a block into the store before any record names it. The returned id has to go into
  // AppendBlock or SetDataBlock, as the constructor does.
  std::uint64_t store(const io::block::data_block_ref_t& block) {
    return blocks().WriteBlock(block, nullptr, false, 1);
  }
  // How many references the block has at this moment. The rehydration tests use it to check that
  // each path that took the block counts once.
  std::uint32_t usage_of(std::uint64_t id) { return blocks().GetMeta()->OpenDescriptor(id).Get().usageCounter; }
  // Location type and storage block id of a block of an item, as its record tells them now.
  std::pair<std::uint8_t, std::uint64_t> location_of(CMeta& in, const std::string& path, std::uint64_t block) {
    // The cast gives null for an item without archive support, and the result is used unchecked,
    // so `path` has to name an internal FIB or a patch. The meta is a parameter so that a reopened
    // storage can be asked too.
    const auto item = std::dynamic_pointer_cast<IDirElemArchSupport>(in.FindItem(path));
    std::uint64_t id = 0;
    const std::uint8_t type = item->GetBlockLocation(block, id);
    return {type, id};
  }
  std::pair<std::uint8_t, std::uint64_t> location_of(const std::string& path, std::uint64_t block) {
    return location_of(meta(), path, block);
  }

  // Each call makes a new reader that holds no open item yet, over the same storage and the same
  // lookup counter.
  CCrossItemStgReader reader() { return CCrossItemStgReader(internals, items); }

  // Has to stay declared before `internals`: members are initialized in declaration order, and
  // CStgInternal::Create takes the layer.
  std::shared_ptr<stglib::shared::IStgPartitionLayer> layer;
  std::shared_ptr<CStgInternal> internals;
  std::shared_ptr<counting_items_t> items;
};

class CrossItemStgTest : public stgtest::fresh_context_test_t {};

TEST_F(CrossItemStgTest, InsidePathsTravelAsTwentyByteRecordsAfterTheirTagAndCount) {
  const std::vector<SInsidePath> paths = {{3, 0x0102, 7}, {0x1122334455667788ull, 0, 0xA0B0C0D0}};
  io::binary_stream_tt stream = stgtest::empty_stream();
  stglib::shared::SerializeDataBlockPaths(paths, stream);
  // 0x14 is 20, the record size: two u64 values and the u32 item id. The count 2 follows, then the
  // records with low bytes first, so 0xA0B0C0D0 becomes d0c0b0a0.
  EXPECT_EQ(stgtest::bytes_in(stream), unhex("14000000 02000000"
                                             "0300000000000000 0201000000000000 07000000"
                                             "8877665544332211 0000000000000000 d0c0b0a0"));

  io::binary_stream_tt in = stgtest::stream_over(stgtest::bytes_in(stream));
  std::vector<SInsidePath> back;
  stglib::shared::DeserializeDataBlockPaths(in, back);
  EXPECT_EQ(back, paths);
}

TEST_F(CrossItemStgTest, BlocksMetaComeOnePerPathInOrderAndTravelAsFortyOneByteRecords) {
  storage_t st;
  CCrossItemStgReader reader = st.reader();
  EXPECT_TRUE(reader.ReadBlocksMeta({}).empty());

  // The paths are neither sorted nor grouped by item, so the digests 4, 5 and 1 in the dump prove
  // that results follow the order of the request. The tag 0x29 is 41: 16 + 16 + 4 + 4 + 1 bytes.
  // Block 3 of the disk shows 0x64, its 100 stored bytes.
  const std::vector<SBlockProps> props = reader.ReadBlocksMeta({{3, 0, kDisk}, {2, 0, kPatch}, {0, 0, kDisk}});
  io::binary_stream_tt stream = stgtest::empty_stream();
  stglib::shared::SerializeDataBlocksProps(props, stream);
  // Digest, null key-set id, the size in the file, the size kept in the storage, reserved 0.
  EXPECT_EQ(stgtest::bytes_in(stream),
            unhex("29000000 03000000"
                  "0405060708090a0b0c0d0e0f10111213 00000000000000000000000000000000 00000100 64000000 00"
                  "05060708090a0b0c0d0e0f1011121314 00000000000000000000000000000000 00000100 00000100 00"
                  "0102030405060708090a0b0c0d0e0f10 00000000000000000000000000000000 00000100 00000100 00"));
}

TEST_F(CrossItemStgTest, BlocksThatAreNotStoredAndItemsWithoutBlocksAreRefusedWithTheOperationsLines) {
  struct case_t {
    SInsidePath path;
    std::string message;
    // The item name expected in the trace line. It is n/a when the id has no path in the
    // collection.
    std::string item;
  };
  const std::vector<case_t> cases = {
      {{1, 0, kDisk}, "Requested block is a sparse block", "vm/disk"},
      {{0, 0, kReserved}, "Requested block is a reserved block", "reserved"},
      {{2, 0, kDisk}, "Requested block is an archived block", "vm/disk"},
      {{512, 0, kPatch}, "Requested block is an archived block", "p"},
      {{0, 0, kFolder}, "Item 'vm' does not support operations with archive tier", "vm"},
      {{0, 0, kMirror}, "Item 'mirror' does not support operations with archive tier", "mirror"},
      {{0, 0, kGone}, "There is no item 'gone' in storage", "gone"},
      {{0, 0, 99}, "Items collection does not contain item with id '99'", "n/a"},
  };
  storage_t st;
  // One reader serves all the cases, so each refusal also has to leave it fit for the next call.
  CCrossItemStgReader reader = st.reader();
  for (const case_t& c : cases) {
    const std::string index = std::to_string(c.path.fibBlockId);
    EXPECT_EQ(lines_of([&] {
                // A readable path goes first, so the lines have to name the block and item that
                // failed and not merely the first of the request.
                reader.ReadBlocksMeta({{0, 0, kDisk}, c.path});
              }),
              (std::vector<std::string>{c.message,
                                        "tr:Failed to read blocks meta '" + index + "' from item '" + c.item + "'.",
                                        "tr:Failed to read blocks meta."}))
        << c.message;
    // A single read adds one trace line of its own. The closing line about blocks meta belongs to
    // the list call above.
    EXPECT_EQ(
        lines_of([&] { reader.ReadBlockStoreBlock(c.path, false); }),
        (std::vector<std::string>{c.message, "tr:Failed to read block '" + index + "' from item '" + c.item + "'."}))
        << c.message;
  }
}

TEST_F(CrossItemStgTest, StoredBlocksAreReadAtOnceOrLeftWhereTheyLieForDelayedLoading) {
  // Delayed loading needs the data source of a host storage file.
  testsupport::temp_dir_t dir;
  const std::string path = dir.path() + "/cross.ksf";
  // Declared after `dir` and so destroyed before it: the storage lets go of its file before the
  // temporary directory goes.
  storage_t st(std::make_shared<stglib::shared::CHtStgFile>(
      stglib::CStgPath("HostFS", path, fslib::extent_location_t()), posix::posix_file_t::CreateNew(path, 0)));
  CCrossItemStgReader reader = st.reader();

  const io::block::data_block_ref_t block = reader.ReadBlockStoreBlock({2, 0, kPatch}, false);
  EXPECT_TRUE(block->IsLoaded());
  EXPECT_EQ(block->GetDataSize(), kBlock);
  EXPECT_TRUE(testsupport::same_bytes(content_of(*block), stored_bytes(5, kBlock)));
  // The block comes back as stored, still marked RLE and 100 bytes long. The reader doesn't
  // decompress it.
  const io::block::data_block_ref_t compressed = reader.ReadBlockStoreBlock({3, 0, kDisk}, false);
  EXPECT_EQ(compressed->GetCompression(), io::block::kCompressionRle);
  EXPECT_TRUE(testsupport::same_bytes(content_of(*compressed), stored_bytes(4, 100)));

  // With the delay flag set, the block carries the place of its data instead of the data. Size,
  // digest and stored length are known although nothing has been loaded.
  const io::block::data_block_ref_t delayed = reader.ReadBlockStoreBlock({3, 0, kDisk}, true);
  EXPECT_FALSE(delayed->IsLoaded());
  // Asserted because the next line dereferences the extent.
  ASSERT_TRUE(delayed->IsSourceSynthetic());
  EXPECT_EQ(delayed->GetSyntheticExtent()->storedLength, 100u);
  EXPECT_EQ(delayed->GetDataSize(), kBlock);
  EXPECT_EQ(delayed->GetDigest(), block_digest(4));
}

TEST_F(CrossItemStgTest, AnItemIsOpenedOncePerRunOfItsPathsAndHeldUntilAnotherIsNeeded) {
  storage_t st;
  CCrossItemStgReader reader = st.reader();
  const auto root = st.meta().GetDir()->GetRoot();
  const auto vm = root->GetSubfolder("vm");

  // Four paths form two runs, disk twice and then patch twice, so two lookups are enough.
  EXPECT_EQ(reader.ReadBlocksMeta({{0, 0, kDisk}, {3, 0, kDisk}, {2, 0, kPatch}, {2, 0, kPatch}}).size(), 4u);
  EXPECT_EQ(st.items->lookups, 2);
  EXPECT_TRUE(root->IsLocked("p")) << "the last item stays open";
  EXPECT_FALSE(vm->IsLocked("disk")) << "the one before is released";

  // The patch is still open from the call before, but the first path needs the disk. That makes
  // three opens, disk, patch and disk, and 2 + 3 = 5 lookups.
  reader.ReadBlocksMeta({{0, 0, kDisk}, {2, 0, kPatch}, {0, 0, kDisk}});
  EXPECT_EQ(st.items->lookups, 5) << "alternating items reopen each time";

  // The failed open looks the id up once and once more for the message; the cached item stays.
  EXPECT_THAT(lines_of([&] {
                reader.ReadBlockStoreBlock({0, 0, kGone}, false);
              }),
              testing::Contains("There is no item 'gone' in storage"));
  // 5 plus one lookup for the open and one for the message. The disk from the last call must
  // survive the failure, or the read below would cost an eighth lookup.
  EXPECT_EQ(st.items->lookups, 7);
  EXPECT_TRUE(vm->IsLocked("disk"));
  reader.ReadBlockStoreBlock({0, 0, kDisk}, false);
  EXPECT_EQ(st.items->lookups, 7);
}

TEST_F(CrossItemStgTest, ItemsOutsideTheInternalPathFilterAreDenied) {
  storage_t st;
  const auto context = stglib::CStgLibContext::Get();
  context->EnableInternalPathPermissions();
  // Allowing the folder covers the items below it, so vm/disk can be read while p, which lies
  // beside it, stays denied.
  context->AllowInternalPath("vm", true);
  CCrossItemStgReader reader = st.reader();
  EXPECT_EQ(reader.ReadBlocksMeta({{0, 0, kDisk}}).size(), 1u);
  EXPECT_EQ(lines_of([&] {
              // This block is stored and readable in the other tests, so the denial comes from the
              // path filter alone.
              reader.ReadBlockStoreBlock({2, 0, kPatch}, false);
            }),
            (std::vector<std::string>{"Access to internal storage path [p] is denied",
                                      "tr:Failed to read block '2' from item 'p'."}));
}

TEST_F(CrossItemStgTest, ARehydratedBlockIsStoredOnceWithAReferenceForEveryPathAndSurvivesTheFlush) {
  storage_t st;
  CCrossItemStgWriter writer(st.internals, st.items, SMetaFlushSettings());
  const std::uint64_t before = st.blocks().GetBlocksCount();
  writer.RehydrateBlock(make_block(3), {});
  EXPECT_EQ(st.blocks().GetBlocksCount(), before) << "no paths, no block";

  // All three records are archived with digest 3, the digest of this block. A record with a
  // different digest would be refused.
  writer.RehydrateBlock(make_block(3), {{2, 0, kDisk}, {3, 0, kPatch}, {512, 0, kPatch}});
  ASSERT_EQ(st.blocks().GetBlocksCount(), before + 1);
  const auto [type, id] = st.location_of("vm/disk", 2);
  EXPECT_EQ(type, SBlockLocation::kStored);
  // The same id in all three places and a count one higher than before show one shared block
  // instead of three copies.
  EXPECT_EQ(st.location_of("p", 3), std::make_pair(SBlockLocation::kStored, id));
  EXPECT_EQ(st.location_of("p", 512), std::make_pair(SBlockLocation::kStored, id));
  EXPECT_EQ(st.usage_of(id), 3u);
  EXPECT_EQ(content_of(*st.reader().ReadBlockStoreBlock({512, 0, kPatch}, false)), stored_bytes(3, kBlock));

  writer.Flush();
  // Opens a second instance over the same layer, so the checks below see what the flush wrote and
  // not the state held in memory by the first.
  const auto reopened = CStgInternal::Open(st.layer, nullptr, false, nullptr, nullptr, false);
  EXPECT_EQ(st.location_of(reopened->GetMeta(), "p", 3), std::make_pair(SBlockLocation::kStored, id));
  EXPECT_EQ(std::uint32_t{reopened->GetBlocksStore()->GetMeta()->OpenDescriptor(id).Get().usageCounter}, 3u);
}

TEST_F(CrossItemStgTest, TheFlushControllerHearsOfTheFirstPathsBlockOnce) {
  // Segment flushes: due once the last written offset leaves the 32 MiB segment of the last
  // flush. Patch block 512 lies at 32 MiB (the same segment place as 0), disk block 2 at 128 KiB.
  const std::string due = "Periodic flush controller: metadata flush was performed on period.";
  // Both orders hand over the same two paths, each on a new storage. Disk first makes the flush
  // due, patch first does not. If the last path were reported instead of the first, the two
  // results would swap.
  for (const bool diskFirst : {false, true}) {
    storage_t st;
    CCrossItemStgWriter writer(st.internals, st.items, SMetaFlushSettings(SMetaFlushSettings::EDataSegmentSize, 0));
    const SInsidePath disk{2, 0, kDisk};
    const SInsidePath patch{512, 0, kPatch};
    writer.RehydrateBlock(make_block(3),
                          diskFirst ? std::vector<SInsidePath>{disk, patch} : std::vector<SInsidePath>{patch, disk});
    // Capturing starts after the rehydration, so only what Flush logs is searched.
    log_capture_t log;
    writer.Flush();
    EXPECT_EQ(log.text().find(due) != std::string::npos, diskFirst) << log.text();
  }
}

TEST_F(CrossItemStgTest, ARefusedPathStopsTheRehydrationAndTheReferencesNotTakenAreGivenBack) {
  storage_t st;
  CCrossItemStgWriter writer(st.internals, st.items, SMetaFlushSettings());
  // The new block gets the old block count as its id, which is how the expected message can name
  // it in advance.
  const std::uint64_t written = st.blocks().GetBlocksCount();
  EXPECT_EQ(
      lines_of([&] {
        // Disk block 2 takes the block. Patch block 4 has digest 9 and refuses it. Patch block 3
        // would match but comes after the failure, so it is not tried and stays archived.
        writer.RehydrateBlock(make_block(3), {{2, 0, kDisk}, {4, 0, kPatch}, {3, 0, kPatch}});
      }),
      (std::vector<std::string>{
          "Digests of patch block and rehydrated block are different",
          "Failed to update references of increment/patch block '2' to storage block '" + std::to_string(written) + "'",
          "tr:Failed to update reference to datablock in item 'p' (id '1'), block number '4'"}));
  const auto [type, id] = st.location_of("vm/disk", 2);
  EXPECT_EQ(type, SBlockLocation::kStored) << "paths before the failure keep the block";
  EXPECT_EQ(st.location_of("p", 3).first, SBlockLocation::kArchived);
  EXPECT_EQ(st.location_of("p", 4).first, SBlockLocation::kArchived);
  // Three paths were requested and one took the block, so the two other references must not remain
  // in the counter.
  EXPECT_EQ(st.usage_of(id), 1u);

  // No path takes the block: it goes with the next commit.
  const std::uint64_t before = st.blocks().GetBlocksCount();
  EXPECT_EQ(lines_of([&] {
              // Digest 9 would fit patch block 4, but the folder in front of it fails first, so no
              // path takes the block.
              writer.RehydrateBlock(make_block(9), {{0, 0, kFolder}, {4, 0, kPatch}});
            }).front(),
            "Item 'vm' does not support operations with archive tier");
  // The block is written before the paths are tried, so the count grows even though the call
  // fails. Its usage has to be 0 after the flush, while the block from the first part keeps its
  // one reference.
  ASSERT_EQ(st.blocks().GetBlocksCount(), before + 1);
  writer.Flush();
  EXPECT_EQ(st.usage_of(before), 0u);
  EXPECT_EQ(st.usage_of(id), 1u);
}

TEST_F(CrossItemStgTest, AWriterRefusesAFlushKindItDoesNotKnow) {
  storage_t st;
  // The constructor itself refuses the kind 6, before any block is rehydrated or flushed.
  EXPECT_EQ(lines_of([&] { CCrossItemStgWriter(st.internals, st.items, SMetaFlushSettings(6, 0)); }),
            std::vector<std::string>{"Unexpected flush setting type: [6]."});
}

}  // namespace
}  // namespace crossitemtest
