// SPDX-License-Identifier: GPL-3.0-or-later
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "block_fakes.h"
#include "core/io/mem_stream.h"
#include "io/area/area_list.h"
#include "tests/core/io/test_devices.h"
#include "tests/support/exception_text.h"

namespace {

using io::area::area_t;
using io::block::block_identity_t;
using io::block::BlockRecPtr;
using testing::HasSubstr;

using testsupport::what_of;

BlockRecPtr record(std::uint64_t blockId, std::string digest, std::string bytes) {
  BlockRecPtr rec = BlockRecPtr::Create();
  rec->Set(pool::byte_vector_t(digest.begin(), digest.end()), blockId, blockId * 4096, bytes.size(),
           std::make_shared<io::block::buf_t>(bytes.size(), bytes.data()));
  return rec;
}

std::string serialised(const area_t& list) {
  io::mem_stream_tt<> out;
  list.Serialize(out);
  return test::stream_bytes(out);
}

std::vector<std::uint64_t> block_ids(const area_t& list) {
  std::vector<std::uint64_t> ids;
  for (auto cursor = list.GetCursor(); !cursor.AtEnd(); cursor.Next())
    ids.push_back(cursor.GetBlock()->GetIdentity().GetBlockId());
  return ids;
}

// The two operations the list uses of a digests array.
struct digests_t {
  std::map<std::uint64_t, std::string> stored;
  std::uint64_t count = 0;
  std::uint64_t GetCount() const { return count; }
  bool CompareElement(std::uint64_t index, const pool::byte_vector_t& digest) const {
    auto it = stored.find(index);
    return it != stored.end() && it->second == std::string(digest.begin(), digest.end());
  }
};

TEST(BlockList, SerialisesIdentityCountAndRecordsInOrder) {
  area_t list;
  list.Reset(7, 4096, 3 * 4096);
  const BlockRecPtr records[] = {record(1, "a", "xy"), record(2, "bb", ""), record(3, "", "z")};
  for (const BlockRecPtr& r : records) list.AppendBlock(r);
  EXPECT_EQ(list.GetBlocksCount(), 3u);

  std::string expected =
      test::bytes({7, 0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0, 0, 0, 0, 0, 0, 0, 0x30, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0});
  for (const BlockRecPtr& r : records) {
    io::mem_stream_tt<> one;
    r->Serialize(one);
    expected += test::stream_bytes(one);
  }
  EXPECT_EQ(serialised(list), expected);

  area_t copy;
  copy.Deserialize(*test::stream_over(expected));
  EXPECT_EQ(copy.GetId(), 7u);
  EXPECT_EQ(copy.GetOffset(), 4096u);
  EXPECT_EQ(copy.GetSize(), 3 * 4096u);
  EXPECT_EQ(block_ids(copy), (std::vector<std::uint64_t>{1, 2, 3}));
  EXPECT_EQ(serialised(copy), expected);
}

TEST(BlockList, EmptyListIsTwentyEightBytes) {
  area_t list;
  EXPECT_EQ(serialised(list), std::string(28, '\0'));
  // The thousands text of 0 is empty.
  EXPECT_EQ(list.ToString(), "Id: 0;Offset: ;Size: ;empty.");
  list.Reset(7, 1048576, 65536);
  list.AppendBlock(record(0, "", ""));
  EXPECT_EQ(list.ToString(), "Id: 7;Offset: 1,048,576;Size: 65,536;not empty.");
}

TEST(BlockList, AllocateReusesTheLastHandedBackRecordWithoutItsData) {
  area_t list;
  list.Assign(1, record(4, "d", "abc"));
  list.AppendBlock(record(5, "e", "def"));
  io::block::block_rec_t* last = nullptr;
  for (auto cursor = list.GetCursor(); !cursor.AtEnd(); cursor.Next()) last = cursor.GetBlock().Get();
  auto allocator = list.ClearAndGetAllocator();
  EXPECT_TRUE(list.IsEmpty());
  BlockRecPtr reused = allocator->Allocate();
  EXPECT_EQ(reused.Get(), last);
  EXPECT_EQ(reused->GetBuf(), nullptr);
  EXPECT_EQ(reused->GetAttachedRef(), nullptr);
  EXPECT_EQ(reused->GetIdentity().GetBlockId(), 5u);
}

TEST(BlockList, RemovesBlocksWhoseDigestIsUnchanged) {
  struct case_t {
    const char* name;
    std::map<std::uint64_t, std::string> stored;
    std::vector<std::uint64_t> left;
  };
  const case_t cases[] = {
      {"first unchanged", {{1, "a"}}, {2, 3}},
      {"last unchanged", {{3, "c"}}, {1, 2}},
      {"all unchanged", {{1, "a"}, {2, "b"}, {3, "c"}}, {}},
      {"digest differs", {{2, "x"}}, {1, 2, 3}},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.name);
    area_t list;
    list.Reset(1, 0, 0);
    list.AppendBlock(record(1, "a", "1"));
    list.AppendBlock(record(2, "b", "2"));
    list.AppendBlock(record(3, "c", "3"));
    digests_t digests{c.stored, 10};
    list.RemoveUnchangedBlocks(digests);
    EXPECT_EQ(block_ids(list), c.left);
    EXPECT_EQ(list.GetId(), 1u) << "the identity does not change";
    EXPECT_EQ(list.IsEmpty(), c.left.empty());
    if (!c.left.empty()) {
      list.AppendBlock(record(9, "", ""));
      EXPECT_EQ(block_ids(list).back(), 9u) << "last still points at the last node";
    }
  }
}

TEST(BlockList, RecordsWithoutDigestOrBeyondTheArrayStay) {
  area_t list;
  BlockRecPtr noDigest = BlockRecPtr::Create();
  noDigest->SetIdentity(block_identity_t(0, 0, 0));
  list.AppendBlock(noDigest);
  list.AppendBlock(record(5, "e", ""));
  digests_t digests{{{0, ""}, {5, "e"}}, 5};
  list.RemoveUnchangedBlocks(digests);
  EXPECT_EQ(block_ids(list), (std::vector<std::uint64_t>{0, 5}));
}

TEST(BlockList, CursorRefusesTheEnd) {
  area_t list;
  auto cursor = list.GetCursor();
  EXPECT_TRUE(cursor.AtEnd());
  EXPECT_EQ(what_of([&] { cursor.GetBlock(); }),
            "Cannot retrieve data block because the area cursor reached the EOF marker.");
  io::block::block_descriptor_t descriptor;
  EXPECT_THROW(cursor.GetBlockDescriptor(descriptor), exc::runtime_exc_t);
}

TEST(BlockList, DamagedInputKeepsWhatWasReadAndSaysWhere) {
  area_t source;
  source.Reset(3, 0, 8192);
  source.AppendBlock(record(0, "a", "xy"));
  source.AppendBlock(record(1, "b", "zw"));
  const std::string bytes = serialised(source);
  area_t list;
  const std::string error = what_of([&] { list.Deserialize(*test::stream_over(bytes.substr(0, bytes.size() - 3))); });
  EXPECT_THAT(error, HasSubstr("Failed to unserialize area object."));
  EXPECT_EQ(block_ids(list), (std::vector<std::uint64_t>{0}));
  EXPECT_EQ(list.GetId(), 3u);

  // A count of four billion records with nothing behind it fails at the first.
  const std::string huge = std::string(24, '\0') + test::bytes({0xFF, 0xFF, 0xFF, 0xFF});
  EXPECT_THAT(what_of([&] { list.Deserialize(*test::stream_over(huge)); }), HasSubstr("received less bytes (0)"));
}

TEST(BlockList, LongListsAreFreedWithoutRecursion) {
  area_t list;
  const BlockRecPtr shared = record(0, "", "");
  for (int i = 0; i < 200000; ++i) list.AppendBlock(shared);
  EXPECT_EQ(list.GetBlocksCount(), 200000u);
  list.Clear();
  for (int i = 0; i < 200000; ++i) list.AppendBlock(shared);
}

}  // namespace
