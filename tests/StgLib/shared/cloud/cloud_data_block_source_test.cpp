// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/shared/cloud/cloud_data_block_source.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "StgLib/stglib/shared/cloud/cloud_data_block_path.h"
#include "tests/StgLib/cloudclientlib/memory_object_store.h"
#include "tests/StgLib/shared/cloud/cloud_block_test_support.h"
#include "tests/support/bytes.h"
#include "tests/support/exception_text.h"

namespace stglib::shared {
namespace {

using cloudtest::content_text;
using cloudtest::memory_object_store_t;
using cloudtest::op_t;
using cloudtest::serialized_block;
using testsupport::what_of;

// Exercises a block source that reads one stored object from a cloud store, here an in-memory one
// whose reads can be held back. The constructor parses the location and starts the read. Later
// calls wait for that read, decode the object and check its content length against the size given
// at construction. Results and failures are both kept, so repeated calls give the same answer
// without another read.
const std::vector<std::uint8_t> kObjectDigest = {0xDE, 0xAD, 0xBE, 0xEF};

class CloudDataBlockSourceTest : public testing::Test {
 protected:
  std::shared_ptr<memory_object_store_t> store = std::make_shared<memory_object_store_t>();
};

TEST_F(CloudDataBlockSourceTest, ReadStartsAtConstructionAndContentIsDecodedOnce) {
  store->put("/obj", serialized_block(4096, 7, kObjectDigest, "lz4 bytes"));
  // Holding the read keeps its task pending, so the untouched buffer can be inspected before the
  // store fills it.
  store->holdReads = true;
  CCloudDataBlockSource source(store, "/obj", 9);
  EXPECT_EQ(store->count(op_t::read), 1u);
  // The buffer handed to the store: stored size plus the reserve, all zero.
  EXPECT_TRUE(testsupport::same_bytes(*store->Task(0)->data, std::vector<char>(9 + 56, '\0')));
  // The size is answered while the read is still held, because it comes from the constructor
  // argument and not from the object.
  EXPECT_EQ(source.GetCompressedDataSize(), 9u);
  store->complete_all();
  EXPECT_EQ(source.GetCompression(), 7);
  const io::block::content_ref_t first = source.LoadContent();
  const io::block::content_ref_t second = source.LoadContent();
  // Equal record pointers show that the second load returned the content object of the first
  // instead of decoding again.
  EXPECT_EQ(first.GetRecord(), second.GetRecord());
  EXPECT_EQ(content_text(first), "lz4 bytes");
  EXPECT_EQ(store->count(op_t::read), 1u);
  EXPECT_FALSE(source.IsSynthetic());
  EXPECT_EQ(what_of([&] { source.GetExtent(); }), "Cloud block source has no extent");
}

TEST_F(CloudDataBlockSourceTest, SizeOfAMissingObjectIsStillTheGivenOneAndEveryLoadFailsAgain) {
  CCloudDataBlockSource source(store, "/missing", 77);
  EXPECT_EQ(source.GetCompressedDataSize(), 77u);
  EXPECT_EQ(what_of([&] { source.LoadContent(); }),
            "Object not found: /missing\n--tr:Failed to request content for cloud data block");
  // The same stored failure appears here without the trace line, which LoadContent adds on its
  // own.
  EXPECT_EQ(what_of([&] { source.GetCompression(); }), "Object not found: /missing");
}

TEST_F(CloudDataBlockSourceTest, StoredSizeOtherThanExpectedFailsTheSameWayOnEveryCall) {
  store->put("/obj", serialized_block(4096, 0xFF, kObjectDigest, "12345"));
  // The stored content is five bytes long, so an expected size of 4 is wrong by one.
  CCloudDataBlockSource source(store, "/obj", 4);
  const std::string expected = "Invalid content size: expected '4' bytes, got '5' instead";
  EXPECT_EQ(what_of([&] { source.LoadContent(); }), expected + "\n--tr:Failed to request content for cloud data block");
  EXPECT_EQ(what_of([&] { source.LoadContent(); }), expected + "\n--tr:Failed to request content for cloud data block");
  EXPECT_EQ(what_of([&] { source.GetCompression(); }), expected);
  // Three failing calls share the one read begun by the constructor; a failure does not cause a
  // retry.
  EXPECT_EQ(store->count(op_t::read), 1u);
}

TEST_F(CloudDataBlockSourceTest, BytesThatAreNoDataBlockFailWithTheDecoderMessage) {
  std::vector<char> truncated = serialized_block(16, 0xFF, kObjectDigest, "0123456789abcdef");
  // The two sizes, the digest flag, the digest length and the four digest bytes take 20 bytes, so
  // the cut falls just before the key-set flag and the decoder runs out of input.
  truncated.resize(20);
  store->put("/obj", truncated);
  CCloudDataBlockSource source(store, "/obj", 16);
  const std::string text = what_of([&] { source.LoadContent(); });
  EXPECT_NE(text.find("--tr:Failed to unserialize data block."), std::string::npos) << text;
  EXPECT_NE(text.find("--tr:Failed to request content for cloud data block"), std::string::npos) << text;
}

TEST_F(CloudDataBlockSourceTest, VersionedLocationReadsThatVersionAndAPlainNameTheObject) {
  store->put("/obj", serialized_block(3, 0xFF, kObjectDigest, "new"));
  store->put_version("/obj", "v1", serialized_block(3, 0xFF, kObjectDigest, "old"));
  CCloudDataBlockSource versioned(store, SerializeCloudDataBlockPath({"/obj", "v1"}), 3);
  EXPECT_EQ(content_text(versioned.LoadContent()), "old");
  // An empty version is still a valid location, but it selects the ordinary read and so returns
  // the current object.
  CCloudDataBlockSource noVersion(store, SerializeCloudDataBlockPath({"/obj", ""}), 3);
  EXPECT_EQ(content_text(noVersion.LoadContent()), "new");
  CCloudDataBlockSource plain(store, "/obj", 3);
  EXPECT_EQ(content_text(plain.LoadContent()), "new");
  EXPECT_EQ(store->count(op_t::read_version), 1u);
  EXPECT_EQ(store->count(op_t::read), 2u);
}

TEST_F(CloudDataBlockSourceTest, LocationWithoutAVersionAttributeFailsTheConstructor) {
  const std::string location = "<CloudDataBlockPath Path=\"/obj\" />";
  EXPECT_EQ(what_of([&] { CCloudDataBlockSource(store, location, 3); }),
            "Attribute value is not specified. Attribute: [VersionId].\n--tr:Failed to deserialize cloud datablock "
            "path from string [" +
                location + "]");
  // The location is parsed before the store is asked for anything, so a bad one leaves no read
  // behind.
  EXPECT_EQ(store->started_count(), 0u);
}

TEST_F(CloudDataBlockSourceTest, DestroyingASourceDoesNotWaitForItsRead) {
  store->put("/obj", serialized_block(3, 0xFF, kObjectDigest, "abc"));
  store->holdReads = true;
  { CCloudDataBlockSource source(store, "/obj", 3); }
  // The task outlives the source that started it, and so does the buffer it reads into. That is
  // what lets the store complete the read after the source is gone.
  const auto task = store->Task(0);
  EXPECT_FALSE(task->done);
  store->complete_all();
  EXPECT_EQ(*task->data, serialized_block(3, 0xFF, kObjectDigest, "abc"));
}

TEST_F(CloudDataBlockSourceTest, DamagedStoredSizeDoesNotSizeTheReadBuffer) {
  store->holdReads = true;
  CCloudDataBlockSource source(store, "/obj", 0xFFFFFFFFFFFFull);
  // The expected size may come from damaged metadata, so the initial buffer is capped at the
  // presize limit plus the header reserve, while the getter still reports the size as given.
  EXPECT_EQ(store->Task(0)->data->size(), kCloudReadPresizeLimit + kCloudBlockHeaderReserve);
  EXPECT_EQ(source.GetCompressedDataSize(), 0xFFFFFFFFFFFFull);
  store->complete_all();
}

}  // namespace
}  // namespace stglib::shared
