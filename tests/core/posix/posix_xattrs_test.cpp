// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/posix/posix_xattrs.h"

#include <sys/xattr.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "core/exc/exceptions.h"
#include "tests/core/core_log_capture.h"
#include "tests/core/io/test_devices.h"
#include "tests/core/meta_bytes.h"
#include "tests/support/exception_text.h"
#include "tests/support/temp_dir.h"

namespace {

using meta_bytes::stream_of;
using meta_bytes::text;
using meta_bytes::u32;
using testsupport::temp_dir_t;
using testsupport::write_file;

// Checks how extended attributes move between a file, a PosixXattrs list and a byte stream. The
// XattrFile tests use real attributes, with SetXattr and GetXattr calling the system directly so
// that Collect and Apply are not checked against themselves. The later tests need no attribute
// support: they cover error texts, the exact stream layout and damaged streams. There a count
// comes first, followed by length-prefixed names and values, and a false count or length must end
// in an exception rather than a huge allocation.
bool SetXattr(const std::string& path, const std::string& name, const std::string& value) {
  return lsetxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0) == 0;
}

// The marker tells an absent attribute from an empty one, which gives an empty string. A value
// over 4096 bytes does not fit the buffer, makes the call fail and also yields the marker.
std::string GetXattr(const std::string& path, const std::string& name) {
  char buffer[4096];
  const ssize_t length = lgetxattr(path.c_str(), name.c_str(), buffer, sizeof(buffer));
  return length < 0 ? std::string("<none>") : std::string(buffer, static_cast<std::size_t>(length));
}

// A file in a folder whose file system keeps user attributes, or a skip.
class XattrFile : public ::testing::Test {
 protected:
  void SetUp() override {
    m_file = m_dir / "f";
    write_file(m_file, "x");
    // Support is found by trying, since it depends on the file system. A skip in SetUp also keeps
    // the test body from running.
    if (!SetXattr(m_file, "user.probe", "1")) GTEST_SKIP() << "the test folder's file system keeps no user attributes";
    // The probe must go, because the first test expects a file without attributes.
    ASSERT_EQ(lremovexattr(m_file.c_str(), "user.probe"), 0);
  }
  temp_dir_t m_dir;
  std::string m_file;
};

TEST_F(XattrFile, CollectReadsEveryAttributeWithItsExactValue) {
  EXPECT_EQ(PosixXattrs::Collect(m_file).Count(), 0u);

  // The length is given because the value contains a zero byte. Treating it as a C string would
  // leave just "a".
  const std::string binary("a\0b\xff", 4);
  ASSERT_TRUE(SetXattr(m_file, "user.bin", binary));
  ASSERT_TRUE(SetXattr(m_file, "user.empty", ""));
  const std::string big(2000, 'v');  // beyond any small first guess, within every file system's limit
  ASSERT_TRUE(SetXattr(m_file, "user.big", big));

  const PosixXattrs list = PosixXattrs::Collect(m_file);
  std::string value;
  ASSERT_TRUE(list.Find("user.bin", value));
  EXPECT_EQ(value, binary);
  ASSERT_TRUE(list.Find("user.empty", value));
  EXPECT_EQ(value, "");
  ASSERT_TRUE(list.Find("user.big", value));
  EXPECT_EQ(value, big);
  // A failed lookup must leave the caller's string as it was, so it is filled with a known text
  // first.
  value = "untouched";
  EXPECT_FALSE(list.Find("user.none", value));
  EXPECT_EQ(value, "untouched");
  EXPECT_EQ(PosixXattrs::ReadValue(m_file, "user.bin"), binary);
}

TEST_F(XattrFile, ApplyWritesEverythingButTheSelinuxLabel) {
  PosixXattrs list;
  // Placed first, so the two entries after it show that skipping the label does not end the loop.
  list.Add({"security.selinux", "system_u:object_r:tmp_t:s0"});
  list.Add({"user.k", "v"});
  list.Add({"user.empty", ""});
  list.Apply(m_file);
  EXPECT_EQ(GetXattr(m_file, "user.k"), "v");
  EXPECT_EQ(GetXattr(m_file, "user.empty"), "");
  EXPECT_EQ(list.Count(), 3u) << "the label stays in the list";

  // Replacing an existing value.
  PosixXattrs replace;
  replace.Add({"user.k", "w"});
  replace.Apply(m_file);
  EXPECT_EQ(GetXattr(m_file, "user.k"), "w");
}

TEST(Xattrs, FailuresNameTheAttributeTheFileAndTheError) {
  temp_dir_t dir;
  const std::string missing = dir / "missing";
  PosixXattrs list;
  list.Add({"user.a", "1"});
  try {
    list.Apply(missing);
    FAIL() << "no exception";
  } catch (const exc::runtime_exc_t& e) {
    // Error 2 is ENOENT. The inner failure comes first, and the line starting with --tr: adds the
    // file it happened on.
    EXPECT_EQ(std::string(e.what()),
              "Can't apply xattr [user.a]. Error: [2].\n--tr:Failed to apply xattrs to file [" + missing + "].");
  }

  test::core_log_capture_t log;
  try {
    PosixXattrs::Collect(missing);
    FAIL() << "no exception";
  } catch (const exc::runtime_exc_t& e) {
    EXPECT_EQ(std::string(e.what()),
              "Can't retrieve xattrs list.\n--tr:Failed to collect xattrs from file [" + missing + "].");
  }
  try {
    PosixXattrs::ReadValue(missing, "user.a");
    FAIL() << "no exception";
  } catch (const exc::runtime_exc_t& e) {
    // Neither the errno nor the path is in this exception; both are found in the log line checked
    // below.
    EXPECT_EQ(std::string(e.what()), "Can't retrieve xattr [user.a].");
  }
  const std::string text = log.text();
  EXPECT_NE(text.find("cli| ERR |[RevudEZO] Retrieving xattrs for file [" + missing + "] failed with errno 2."),
            std::string::npos)
      << text;
  EXPECT_NE(
      text.find("cli| ERR |[RevudEZO] Retrieving xattr [user.a] from file [" + missing + "] failed with errno 2."),
      std::string::npos)
      << text;
}

TEST(XattrList, LayoutByteForByte) {
  PosixXattrs list;
  // An empty list still writes its count, four zero bytes.
  EXPECT_EQ(
      [&] {
        io::mem_stream_tt<> stream;
        list.Serialize(stream);
        return meta_bytes::bytes_of(stream);
      }(),
      std::string(4, '\0'));

  list.Add({"user.k", "v"});
  list.Add({"user.z", std::string("\0\1", 2)});
  // A repeated name is neither merged nor replaced: it stays as a third entry, in the order of
  // adding.
  list.Add({"user.k", ""});
  const std::string expected =
      u32(3) + text("user.k") + text("v") + text("user.z") + text(std::string("\0\1", 2)) + text("user.k") + text("");
  io::mem_stream_tt<> stream;
  list.Serialize(stream);
  EXPECT_EQ(meta_bytes::bytes_of(stream), expected);

  auto in = stream_of(expected);
  EXPECT_EQ(PosixXattrs::DeSerialize(in), list);
}

TEST(XattrList, DamagedCountsAndLengthsFailBeforeAllocating) {
  struct case_t {
    std::string bytes;
    std::string first;
  };
  // The 15 bytes are 4 + 6 for the name and 4 + 1 for the value. A count of 2 is refused up front,
  // since two attributes need four length fields, 16 bytes, before any text. A count of 1 passes
  // that test, so the later cases fail at the field that is cut short.
  const case_t cases[] = {
      {u32(0xFFFFFFFF) + text("user.a") + text("1"), "Invalid xattr count 4294967295: only 15 bytes follow it."},
      {u32(1) + u32(0xFFFFFFFF) + "user.a",
       "Failed to retrieve string from the IO device: received less bytes (6) than expected (4294967295)."},
      {u32(1) + text("user.a") + u32(7) + "abc",
       "Failed to retrieve string from the IO device: received less bytes (3) than expected (7)."},
      {u32(2) + text("user.a") + text("1"), "Invalid xattr count 2: only 15 bytes follow it."},
      {u32(1) + text("user.a"),
       "Failed to retrieve value from the binary stream: received less bytes (0) than expected (4)."},
      {std::string("\1\0", 2),
       "Failed to retrieve value from the binary stream: received less bytes (2) than expected (4)."},
  };
  for (const case_t& c : cases) {
    auto stream = stream_of(c.bytes);
    try {
      PosixXattrs::DeSerialize(stream);
      ADD_FAILURE() << "accepted " << c.first;
    } catch (const exc::runtime_exc_t& e) {
      EXPECT_EQ(std::string(e.what()), c.first + "\n--tr:Failed to deserialize xattrs.");
    }
  }
}

TEST(XattrList, HugeCountOnAStreamOfUnknownSizeEndsWithTheData) {
  // This device does not tell its size, so the count cannot be checked in advance. The first
  // attribute is read in full and the next length finds no data. That takes about six reads, so
  // the limit of 8 rules out looping on through the claimed four billion entries.
  test::scripted_dev_t device(u32(0xFFFFFFFF) + text("user.a") + text("1"));
  EXPECT_EQ(testsupport::what_of<exc::runtime_exc_t>([&] { PosixXattrs::DeSerialize(device); }),
            "Failed to retrieve value from the binary stream: received less bytes (0) than expected (4).\n"
            "--tr:Failed to deserialize xattrs.");
  EXPECT_LE(device.read_sizes.size(), 8u);
}

}  // namespace
