// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/posix/acl_data.h"

#include <string>

#include <gtest/gtest.h>

#include "core/exc/exceptions.h"
#include "tests/core/io/test_devices.h"
#include "tests/core/meta_bytes.h"

namespace {

using linuxacl::SAclData;
using meta_bytes::stream_of;
using meta_bytes::text;
using meta_bytes::u32;

std::string Serialized(const SAclData& data) {
  io::mem_stream_tt<> stream;
  data.Serialize(stream);
  return meta_bytes::bytes_of(stream);
}

TEST(AclBlock, LayoutByteForByte) {
  struct case_t {
    SAclData data;
    std::string bytes;
  };
  const case_t cases[] = {
      {SAclData(), "acld" + u32(0) + u32(0)},
      {SAclData(std::string(), std::nullopt), "acld" + u32(1) + u32(0) + u32(0)},
      {SAclData("user::rw-", "group::r--"), "acld" + u32(1) + text("user::rw-") + u32(1) + text("group::r--")},
      {SAclData(std::nullopt, "d"), "acld" + u32(0) + u32(1) + text("d")},
  };
  for (const case_t& c : cases) {
    EXPECT_EQ(Serialized(c.data), c.bytes);
    auto stream = stream_of(c.bytes);
    EXPECT_EQ(SAclData::DeSerialize(stream), c.data);
    EXPECT_EQ(stream.get_remaining(), 0u);
  }
  EXPECT_EQ(Serialized(SAclData()).size(), 12u);
}

TEST(AclBlock, AnyFlagButZeroMeansPresent) {
  auto stream = stream_of("acld" + u32(2) + text("a") + u32(0xFFFFFFFF) + text(""));
  const SAclData data = SAclData::DeSerialize(stream);
  ASSERT_TRUE(data.access.has_value());
  EXPECT_EQ(*data.access, "a");
  ASSERT_TRUE(data.defaults.has_value());
  EXPECT_EQ(*data.defaults, "");
}

TEST(AclBlock, DamagedBlocksFailCleanly) {
  struct case_t {
    std::string bytes;
    std::string what;
  };
  const case_t cases[] = {
      {"ACLD" + u32(0) + u32(0), "Invalid ACL data.\n--tr:Failed to unserialize ACL data into stream."},
      {"acl",
       "Failed to retrieve value from the binary stream: received less bytes (3) than expected (4).\n"
       "--tr:Failed to unserialize ACL data into stream."},
      // A damaged length is refused before anything is allocated for it.
      {"acld" + u32(1) + u32(0xFFFFFFF0) + "abc",
       "Failed to retrieve string from the IO device: received less bytes (3) than expected (4294967280).\n"
       "--tr:Failed to unserialize ACL data into stream."},
      {"acld" + u32(0) + u32(1) + u32(5) + "ab",
       "Failed to retrieve string from the IO device: received less bytes (2) than expected (5).\n"
       "--tr:Failed to unserialize ACL data into stream."},
  };
  for (const case_t& c : cases) {
    auto stream = stream_of(c.bytes);
    try {
      SAclData::DeSerialize(stream);
      ADD_FAILURE() << "accepted " << c.what;
    } catch (const exc::runtime_exc_t& e) {
      EXPECT_EQ(std::string(e.what()), c.what);
    }
  }
}

TEST(AclBlock, HugeLengthOnAStreamOfUnknownSizeFailsAtTheEndOfTheData) {
  // A device that cannot tell what remains: the text grows only as bytes arrive.
  test::scripted_dev_t device("acld" + u32(1) + u32(0xFFFFFFFF) + std::string(100, 'x'));
  try {
    SAclData::DeSerialize(device);
    FAIL() << "no exception";
  } catch (const exc::runtime_exc_t& e) {
    EXPECT_NE(std::string(e.what()).find("received less bytes (100) than expected (4294967295)"), std::string::npos)
        << e.what();
  }
  for (std::uint64_t size : device.read_sizes) EXPECT_LE(size, io::kUnsizedReadChunk);
}

TEST(AclBlock, ShortWriteStopsWithTheTraceLine) {
  test::scripted_dev_t device({}, 2);
  try {
    SAclData("a", std::nullopt).Serialize(device);
    FAIL() << "no exception";
  } catch (const exc::runtime_exc_t& e) {
    EXPECT_EQ(std::string(e.what()),
              "Failed to write value to the binary stream: written less bytes (2) than expected (4).\n"
              "--tr:Failed to serialize ACL data into stream.");
  }
}

}  // namespace
