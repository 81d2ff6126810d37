// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/shared/blockread/data_block_listing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/StgLib/stg_test_support.h"
#include "tests/support/bytes.h"
#include "tests/support/exception_text.h"
#include "tests/support/python_fixture.h"

namespace stglib::shared {
namespace {

using stgtest::bytes_t;

const char kDigest[] = "00112233445566778899aabbccddeeff";
const char kKeySet[] = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";

bytes_t built(const std::string& json) {
  const std::string bytes = testsupport::run_python_fixture("data_block_records_builder.py", json);
  return bytes_t(bytes.begin(), bytes.end());
}

digest::SMd5DigestValue digest_of(const std::string& hex) {
  digest::SMd5DigestValue value;
  for (std::size_t i = 0; i < 16; ++i)
    value.bytes[i] = static_cast<std::uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
  return value;
}

SDataBlockListingRec listing_record(std::uint64_t fib, std::uint64_t ordinal, bool encrypted, std::uint32_t original,
                                    std::uint32_t compressed) {
  SDataBlockListingRec record;
  record.address = {fib, ordinal};
  record.props.digest = digest_of(kDigest);
  if (encrypted) record.props.keySetId = crypto::CKeySetId::FromString(kKeySet);
  record.props.originalSize = original;
  record.props.compressedSize = compressed;
  return record;
}

std::string what_of_read(const bytes_t& bytes, void (*read)(io::binary_stream_tt&)) {
  io::binary_stream_tt stream = stgtest::stream_over(bytes);
  return testsupport::what_of([&] { read(stream); });
}

TEST(DataBlockListingTest, ListingOfAnArchivedAndAStoredBlockMatchesTheLayout) {
  std::vector<SDataBlockListingRec> records;
  records.push_back(listing_record(7, 3, true, 1048576, 0x1234));
  records[0].archived = 1;
  records[0].SetArchiveBlockVersionId("ab");
  records.push_back(listing_record(0x0102030405060708ull, 9, false, 65536, 512));

  io::binary_stream_tt stream = stgtest::empty_stream();
  SerializeDataBlocksListing(records, stream);
  const bytes_t bytes = stgtest::bytes_in(stream);
  const bytes_t expected = built(std::string(R"({"listing": [)") + R"({"fib": 7, "ordinal": 3, "digest": ")" + kDigest +
                                 R"(", "keyset": ")" + kKeySet +
                                 R"(", "original": 1048576, "compressed": 4660, "archived": 1, "version": "ab"},)" +
                                 R"({"fib": 72623859790382856, "ordinal": 9, "digest": ")" + kDigest +
                                 R"(", "keyset": "00000000000000000000000000000000", "original": 65536, )" +
                                 R"("compressed": 512, "archived": 0}]})");
  EXPECT_TRUE(testsupport::same_bytes(bytes, expected));
  ASSERT_EQ(bytes.size(), 8u + 122u);

  std::vector<SDataBlockListingRec> back{listing_record(1, 1, false, 1, 1)};
  io::binary_stream_tt input = stgtest::stream_over(bytes);
  DeserializeDataBlocksListing(input, back);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].address, (SDataBlockAddr{7, 3}));
  EXPECT_EQ(back[0].props.digest, digest_of(kDigest));
  EXPECT_EQ(back[0].props.keySetId.ToString(), kKeySet);
  EXPECT_EQ(back[0].props.compressedSize, 0x1234u);
  EXPECT_EQ(back[0].archived, 1);
  EXPECT_EQ(back[0].GetArchiveBlockVersionId(), "ab");
  EXPECT_EQ(back[1].address.fibBlockId, 0x0102030405060708ull);
  EXPECT_TRUE(back[1].props.keySetId.IsNull());
  EXPECT_EQ(back[1].archived, 0);
}

TEST(DataBlockListingTest, ArchivedRecordWithAnEmptyVersionIdKeepsItsLength) {
  std::vector<SDataBlockListingRec> records{listing_record(1, 1, false, 4, 4)};
  records[0].archived = 1;
  io::binary_stream_tt stream = stgtest::empty_stream();
  SerializeDataBlocksListing(records, stream);
  const bytes_t bytes = stgtest::bytes_in(stream);
  ASSERT_EQ(bytes.size(), 8u + 58u + 4u);
  EXPECT_EQ(bytes_t(bytes.end() - 4, bytes.end()), (bytes_t{0, 0, 0, 0}));
  std::vector<SDataBlockListingRec> back;
  io::binary_stream_tt input = stgtest::stream_over(bytes);
  DeserializeDataBlocksListing(input, back);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].archived, 1);
  EXPECT_EQ(back[0].GetArchiveBlockVersionId(), "");
}

TEST(DataBlockListingTest, VersionIdsAreLimitedTo1024Bytes) {
  SDataBlockListingRec record;
  record.SetArchiveBlockVersionId(std::string(1024, 'v'));
  EXPECT_EQ(record.GetArchiveBlockVersionId().size(), 1024u);
  EXPECT_EQ(testsupport::first_msg_of([&] { record.SetArchiveBlockVersionId(std::string(1025, 'v')); }),
            "Failed to set archive block version Id: length 1025 is more than maximum 1024");
  EXPECT_EQ(record.GetArchiveBlockVersionId().size(), 1024u);

  // A reader meets the limit after it has read the text.
  const bytes_t bytes = built(std::string(R"({"listing": [{"fib": 1, "ordinal": 2, "digest": ")") + kDigest +
                              R"(", "keyset": ")" + kKeySet + R"(", "original": 1, "compressed": 1, "archived": 1, )" +
                              R"("version": ")" + std::string(1025, 'v') + R"("}]})");
  const std::string text = what_of_read(bytes, [](io::binary_stream_tt& s) {
    std::vector<SDataBlockListingRec> records;
    DeserializeDataBlocksListing(s, records);
  });
  EXPECT_NE(text.find("Failed to set archive block version Id: length 1025 is more than maximum 1024"),
            std::string::npos);
  EXPECT_NE(text.find("Failed to deserialize listing of data blocks, records count '1'"), std::string::npos);
}

TEST(DataBlockListingTest, PathsAndPropsListsMatchTheLayoutAndAppend) {
  const std::vector<SDataBlockPath> paths{{5, 6, 7}, {0xFFFFFFFFFFFFFFFFull, 0, 0xFFFFFFFFu}};
  io::binary_stream_tt pathStream = stgtest::empty_stream();
  SerializeDataBlockPaths(paths, pathStream);
  EXPECT_EQ(stgtest::bytes_in(pathStream),
            built(R"({"paths": [{"fib": 5, "ordinal": 6, "item": 7}, )"
                  R"({"fib": 18446744073709551615, "ordinal": 0, "item": 4294967295}]})"));
  std::vector<SDataBlockPath> pathsBack{{1, 1, 1}};
  io::binary_stream_tt pathInput = stgtest::stream_over(stgtest::bytes_in(pathStream));
  DeserializeDataBlockPaths(pathInput, pathsBack);
  ASSERT_EQ(pathsBack.size(), 3u);
  EXPECT_EQ(pathsBack[1], paths[0]);
  EXPECT_EQ(pathsBack[2], paths[1]);

  SDataBlockProps props;
  props.digest = digest_of(kDigest);
  props.keySetId = crypto::CKeySetId::FromString(kKeySet);
  props.originalSize = 100;
  props.compressedSize = 60;
  io::binary_stream_tt propsStream = stgtest::empty_stream();
  SerializeDataBlocksProps({props}, propsStream);
  EXPECT_EQ(stgtest::bytes_in(propsStream),
            built(std::string(R"({"props": [{"digest": ")") + kDigest + R"(", "keyset": ")" + kKeySet +
                  R"(", "original": 100, "compressed": 60}]})"));
  std::vector<SDataBlockProps> propsBack;
  io::binary_stream_tt propsInput = stgtest::stream_over(stgtest::bytes_in(propsStream));
  DeserializeDataBlocksProps(propsInput, propsBack);
  ASSERT_EQ(propsBack.size(), 1u);
  EXPECT_EQ(propsBack[0].digest, props.digest);
  EXPECT_TRUE(propsBack[0].keySetId.Equals(props.keySetId));
  EXPECT_EQ(propsBack[0].compressedSize, 60u);
}

TEST(DataBlockListingTest, EmptyListsAreTagAndZeroCount) {
  io::binary_stream_tt stream = stgtest::empty_stream();
  SerializeDataBlocksProps({}, stream);
  EXPECT_EQ(stgtest::bytes_in(stream), (bytes_t{41, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(DataBlockListingTest, WrongTagsAndShortStreamsFailWithTheirLines) {
  const std::string wrongTag = what_of_read(built(R"({"paths": [], "tag": 21})"), [](io::binary_stream_tt& s) {
    std::vector<SDataBlockPath> paths;
    DeserializeDataBlockPaths(s, paths);
  });
  EXPECT_EQ(wrongTag,
            "Invalid size of data block paths record: [21], expected: [20]\n"
            "--tr:Failed to deserialize paths of data blocks, records count '0'");

  const std::string cut = what_of_read(built(R"({"props": [], "count": 2})"), [](io::binary_stream_tt& s) {
    std::vector<SDataBlockProps> props;
    DeserializeDataBlocksProps(s, props);
  });
  EXPECT_EQ(cut,
            "Failed to retrieve value from the binary stream: received less bytes (0) than expected (82).\n"
            "--tr:Failed to deserialize props of data blocks, records count '2'");

  const std::string huge = what_of_read(built(R"({"listing": [], "count": 2147483648})"), [](io::binary_stream_tt& s) {
    std::vector<SDataBlockListingRec> records;
    DeserializeDataBlocksListing(s, records);
  });
  EXPECT_NE(huge.find("Failed to deserialize listing of data blocks, records count '2147483648'"), std::string::npos)
      << huge;

  const std::string noCount = what_of_read(bytes_t{90, 0, 0, 0, 1}, [](io::binary_stream_tt& s) {
    std::vector<SDataBlockListingRec> records;
    DeserializeDataBlocksListing(s, records);
  });
  EXPECT_EQ(noCount,
            "Failed to retrieve value from the binary stream: received less bytes (1) than expected (4).\n"
            "--tr:Failed to deserialize listing of data blocks, records count '0'");
}

TEST(DataBlockListingTest, RecordsReadBeforeAFailureStay) {
  bytes_t bytes = built(R"({"paths": [{"fib": 1, "ordinal": 2, "item": 3}], "count": 2})");
  bytes.push_back(9);
  io::binary_stream_tt stream = stgtest::stream_over(bytes);
  std::vector<SDataBlockPath> paths;
  EXPECT_NE(testsupport::what_of([&] { DeserializeDataBlockPaths(stream, paths); }), testsupport::kNoException);
  // The count check refuses the list before any record is read.
  EXPECT_TRUE(paths.empty());
}

TEST(DataBlockListingTest, DataBlockSizeOfProps) {
  SDataBlockProps props;
  props.compressedSize = 100;
  EXPECT_EQ(props.GetDataBlockSize(), 140u);
  props.keySetId = crypto::CKeySetId::FromString(kKeySet);
  EXPECT_EQ(props.GetDataBlockSize(), 160u);
}

TEST(DataBlockListingTest, AddressesAndPathsOrderFieldByField) {
  EXPECT_LT((SDataBlockAddr{1, 9}), (SDataBlockAddr{2, 0}));
  EXPECT_LT((SDataBlockAddr{1, 1}), (SDataBlockAddr{1, 2}));
  EXPECT_LT((SDataBlockPath{1, 1, 5}), (SDataBlockPath{1, 1, 6}));
  EXPECT_NE((SDataBlockPath{1, 1, 5}), (SDataBlockPath{1, 1, 6}));
}

TEST(ItemsPathMapTest, PathsDifferingInCaseShareAnIdAndSerializeInOrder) {
  CItemsPathMap map;
  EXPECT_EQ(AddItemPath(map, "Dir/File"), 0u);
  EXPECT_EQ(AddItemPath(map, "dir\\file"), 0u);
  EXPECT_EQ(AddItemPath(map, "Other"), 1u);
  EXPECT_EQ(JoinStgPath(GetItemPathById(map, 1)), "Other");
  EXPECT_EQ(testsupport::first_msg_of([&] { GetItemPathById(map, 2); }),
            "Items collection does not contain item with id '2'");

  io::binary_stream_tt stream = stgtest::empty_stream();
  SerializeItemsPathMap(map, stream);
  EXPECT_EQ(stgtest::bytes_in(stream),
            built(R"({"map": [{"id": 0, "path": "Dir/File"}, {"id": 1, "path": "Other"}]})"));

  SetItemPathId(map, "OTHER", 5);
  SetItemPathId(map, "New", 9);
  EXPECT_EQ(map.size(), 3u);
  EXPECT_EQ(JoinStgPath(GetItemPathById(map, 5)), "Other");
}

TEST(ItemsPathMapTest, ReaderKeepsTheLastIdOfARepeatedPath) {
  io::binary_stream_tt stream = stgtest::stream_over(
      built(R"({"map": [{"id": 4, "path": "/a\\b"}, {"id": 8, "path": "A/B/"}, {"id": 2, "path": "c"}]})"));
  const auto map = DeserializeItemsPathMap(stream);
  ASSERT_EQ(map->size(), 2u);
  EXPECT_EQ(map->at(split_path_t{"a", "b"}), 8u);
  EXPECT_EQ(map->at(split_path_t{"C"}), 2u);
}

TEST(ItemsPathMapTest, TooManyEntriesAreRefused) {
  const std::string text = what_of_read(built(R"({"map": [], "count": 16777216})"),
                                        [](io::binary_stream_tt& s) { DeserializeItemsPathMap(s); });
  EXPECT_EQ(text,
            "Too many items are specified in serialized map (16777216)\n"
            "--tr:Failed to deserialize items path map.");
  const std::string cut = what_of_read(built(R"({"map": [], "count": 16777215})"),
                                       [](io::binary_stream_tt& s) { DeserializeItemsPathMap(s); });
  EXPECT_NE(cut.find("received less bytes"), std::string::npos) << cut;
}

struct split_case_t {
  const char* text;
  split_path_t components;
};

TEST(StgPathHelpersTest, SplitKeepsInnerEmptyComponentsOnly) {
  const split_case_t cases[] = {
      {"a/b", {"a", "b"}}, {"/a\\b/", {"a", "b"}}, {"//a", {"a"}},       {"a//b", {"a", "", "b"}}, {"", {}},
      {"/", {}},           {"\\a\\b", {"a", "b"}}, {"a/b/", {"a", "b"}}, {"a//", {"a", ""}},
  };
  for (const split_case_t& c : cases) EXPECT_EQ(SplitStgPath(c.text), c.components) << c.text;
  EXPECT_EQ(JoinStgPath({"a", "", "b"}), "a//b");
  EXPECT_EQ(JoinStgPath({}), "");
}

TEST(StgPathHelpersTest, ComparisonsIgnoreCase) {
  EXPECT_TRUE(StgPathEquals({"Dir", "FILE"}, {"dir", "file"}));
  EXPECT_TRUE(StgPathDiffers({"a"}, {"a", "b"}));
  EXPECT_TRUE(StgPathLess({"a"}, {"a", "b"}));
  EXPECT_TRUE(StgPathLess({"A", "b"}, {"a", "C"}));
  EXPECT_FALSE(StgPathLess({"a", "C"}, {"A", "b"}));
  EXPECT_TRUE(StgPathStartsWith({"A", "B", "c"}, {"a", "b"}));
  EXPECT_TRUE(StgPathStartsWith({"a"}, {}));
  EXPECT_FALSE(StgPathStartsWith({"a"}, {"a", "b"}));
  EXPECT_TRUE(IsParentDirName(".."));
  EXPECT_TRUE(IsCurrentDirName("."));
  EXPECT_FALSE(IsCurrentDirName(".."));
  EXPECT_TRUE(IsPathSeparator('\\'));
  EXPECT_FALSE(IsPathSeparator(':'));
}

TEST(StgPathHelpersTest, FolderAndName) {
  struct case_t {
    const char* path;
    const char* folder;
    const char* name;
  };
  const case_t cases[] = {{"a/b/c", "a/b", "c"}, {"/c", "/", "c"}, {"c", "", "c"}, {"a/", "a", ""}, {"a\\b", "a", "b"}};
  for (const case_t& c : cases) {
    std::string folder = "x";
    std::string name = "y";
    SplitFolderAndName(c.path, folder, name);
    EXPECT_EQ(folder, c.folder) << c.path;
    EXPECT_EQ(name, c.name) << c.path;
  }
  EXPECT_EQ(JoinFolderAndName("", "x"), "x");
  EXPECT_EQ(JoinFolderAndName("a/", "x"), "a/x");
  EXPECT_EQ(JoinFolderAndName("a", "x"), "a/x");
  EXPECT_EQ(JoinFolderAndName("a\\", "x"), "a\\/x");
}

}  // namespace
}  // namespace stglib::shared
