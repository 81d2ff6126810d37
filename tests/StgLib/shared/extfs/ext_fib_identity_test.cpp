// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/shared/extfs/ext_fib_identity.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "StgLib/stglib/shared/extfs/fib_src_restore_info.h"
#include "tests/StgLib/stg_test_support.h"
#include "tests/support/bytes.h"
#include "tests/support/exception_text.h"

namespace stglib::shared {
namespace ext_fib_identity_test {

using stgtest::bytes_t;
using stgtest::put_counted;
using stgtest::put_u32;
using testsupport::first_msg_of;
using testsupport::what_of;

// Pins the byte layout, text form and lookup rules of external FIB paths, of the identities that
// group them by protocol, and of the restore info that wraps an identity. This helper builds a
// path through its setters, while host_path_bytes spells out the same path by hand, so writer and
// parser are each checked against an independent expectation. Damaged input is checked by its full
// message chain, where the inner cause comes first and the outer context follows. The layouts and
// messages are compared exactly, so a change to either must be made here too.
ext_fib_path_ptr_t host_path(std::int32_t relative, const std::string& path, const std::string& protocol = "HostFS") {
  auto p = std::make_shared<SExtFibPath>();
  p->protocol = protocol;
  p->SetIntProperty(SExtFibPath::EPropIsRelative, relative);
  p->SetStringProperty(SExtFibPath::EPropPath, path);
  return p;
}

// The layout is the counted protocol, the number of integer properties with their id and value
// pairs, then the number of string properties with their id and counted text. Ids 10 and 11 are
// written as literals so that a changed enum value in SExtFibPath would break the comparison.
bytes_t host_path_bytes(std::uint32_t relative, const std::string& path, const std::string& protocol = "HostFS") {
  bytes_t bytes;
  put_counted(bytes, protocol);
  put_u32(bytes, 1);
  put_u32(bytes, 10);
  put_u32(bytes, relative);
  put_u32(bytes, 1);
  put_u32(bytes, 11);
  put_counted(bytes, path);
  return bytes;
}

// Gives the bytes exactly as Serialize wrote them, with nothing around them.
bytes_t serialized_path(const SExtFibPath& path) {
  io::binary_stream_tt stream = stgtest::empty_stream();
  path.Serialize(stream);
  return stgtest::bytes_in(stream);
}

// FromBuffer and Deserialize take a shared char array, so the test bytes are copied into one.
std::shared_ptr<cnt::array_t<char>> array_of(const bytes_t& bytes) {
  return std::make_shared<cnt::array_t<char>>(bytes.begin(), bytes.end());
}

TEST(ExtFibPathTest, HostPathIsWrittenFieldByField) {
  const bytes_t expected = host_path_bytes(1, "dir/file");
  EXPECT_EQ(serialized_path(*host_path(1, "dir/file")), expected);
  io::binary_stream_tt in = stgtest::stream_over(expected);
  EXPECT_EQ(*SExtFibPath::Deserialize(in), *host_path(1, "dir/file"));
  EXPECT_EQ(host_path(1, "dir/file")->ToString(), "HostFS://0x0000000a=1;0x0000000b=dir/file;");
  // An empty path is three zero counts of four bytes each: protocol length, integer properties and
  // string properties. These 12 bytes are also the minimum per path that the identity parser uses
  // in its size check.
  EXPECT_EQ(serialized_path(SExtFibPath()), bytes_t(12, 0));
}

TEST(ExtFibPathTest, NegativeIdsGoFirstAsTheirTwosComplement) {
  SExtFibPath path;
  path.protocol = "x";
  // The ids are set as 5, then -2, yet -2 must come out first. Ordering is by signed value; as
  // unsigned numbers 0xFFFFFFFE would sort after 5.
  path.SetIntProperty(5, -7);
  path.SetIntProperty(-2, 3);
  EXPECT_EQ(path.ToString(), "x://0xfffffffe=3;0x00000005=-7;");
  bytes_t expected;
  put_counted(expected, "x");
  put_u32(expected, 2);
  // In 32 bits -2 is 2^32 - 2, or 0xFFFFFFFE, and the value -7 below becomes 0xFFFFFFF9 in the
  // same way.
  put_u32(expected, 0xFFFFFFFE);
  put_u32(expected, 3);
  put_u32(expected, 5);
  put_u32(expected, 0xFFFFFFF9);
  // The count of string properties is written even when there are none.
  put_u32(expected, 0);
  EXPECT_TRUE(testsupport::same_bytes(serialized_path(path), expected));
}

TEST(ExtFibPathTest, RepeatedIdsKeepTheLastValue) {
  bytes_t bytes;
  put_counted(bytes, "p");
  // Two integer properties are announced and both carry id 10, first with value 1 and then with 0.
  // The parser accepts the repeat, and the second value replaces the first.
  put_u32(bytes, 2);
  put_u32(bytes, 10);
  put_u32(bytes, 1);
  put_u32(bytes, 10);
  put_u32(bytes, 0);
  put_u32(bytes, 0);
  io::binary_stream_tt in = stgtest::stream_over(bytes);
  EXPECT_EQ(SExtFibPath::Deserialize(in)->GetIntProperty(10), 0);
}

TEST(ExtFibPathTest, DamagedPathsFailWithTheProtocolReadSoFar) {
  bytes_t cutProtocol;
  // The length promises 6 characters but only 3 follow. The protocol is never completed, which is
  // why the outer message shows empty brackets.
  put_u32(cutProtocol, 6);
  stgtest::put_text(cutProtocol, "Hos");
  io::binary_stream_tt first = stgtest::stream_over(cutProtocol);
  EXPECT_EQ(what_of([&] { SExtFibPath::Deserialize(first); }),
            "Failed to retrieve string from the IO device: received less bytes (3) than expected (6).\n"
            "Unable to unserialize FIB path. Protocol: [].");

  // A property count that the remaining bytes cannot hold fails before the loop.
  bytes_t manyProps;
  put_counted(manyProps, "HostFS");
  // At 8 bytes for each property this count needs exactly 2^32 bytes, a product that wraps to 0 in
  // 32-bit arithmetic. The size check must therefore not multiply in 32 bits, or the count would
  // pass with 0 bytes remaining.
  put_u32(manyProps, 0x20000000);
  io::binary_stream_tt second = stgtest::stream_over(manyProps);
  EXPECT_EQ(what_of([&] { SExtFibPath::Deserialize(second); }),
            "The record announces 536870912 integer properties, but only 0 bytes remain (each takes at least 8 "
            "bytes).\nUnable to unserialize FIB path. Protocol: [HostFS].");
}

TEST(ExtFibPathTest, PropertiesAndOptions) {
  const ext_fib_path_ptr_t path = host_path(1, "a");
  EXPECT_EQ(
      first_msg_of([&] { path->GetIntProperty(12); }),
      "The path object does not contain integer property [0x0000000c]. Path: [HostFS://0x0000000a=1;0x0000000b=a;].");
  // Id 10 exists here, but as an integer property. The two kinds are looked up separately, so
  // asking for it as a string fails like an absent id.
  EXPECT_EQ(
      first_msg_of([&] { path->GetStringProperty(10); }),
      "The path object does not contain string property [0x0000000a]. Path: [HostFS://0x0000000a=1;0x0000000b=a;].");
  // Option names match without regard to case, and applying the same option again replaces the
  // earlier value, so "vmdk" becomes "vhd".
  path->ApplyOptions({{"DISKFORMAT", "vmdk"}});
  EXPECT_EQ(path->GetStringProperty(SExtFibPath::EPropDiskFormat), "vmdk");
  path->ApplyOptions({{"diskformat", "vhd"}});
  EXPECT_EQ(path->GetStringProperty(SExtFibPath::EPropDiskFormat), "vhd");
  EXPECT_EQ(first_msg_of([&] { path->ApplyOptions({{"size", "1"}}); }), "ExtFibPath: unknown option 'size'.");
  const ext_fib_path_ptr_t copy = path->Clone();
  // Changing the clone must not reach the original, whose flag is still 1 below.
  copy->SetIntProperty(10, 0);
  EXPECT_EQ(path->GetIntProperty(10), 1);
}

TEST(ExtFibIdentityTest, LookupsFallBackToTheHostPath) {
  CExtFibIdentity relative;
  relative.SetPath(host_path(1, "vm/disk.vmdk"));
  // The marker text shows whether a lookup touched its output. GetAbsPath on a relative host path
  // must return false and leave the string alone.
  std::string text = "unchanged";
  EXPECT_TRUE(relative.GetRelativePath(text));
  EXPECT_EQ(text, "vm/disk.vmdk");
  text = "unchanged";
  EXPECT_FALSE(relative.GetAbsPath(text));
  EXPECT_EQ(text, "unchanged");

  CExtFibIdentity absolute;
  absolute.SetPath(host_path(0, "/data/disk.vmdk"));
  EXPECT_TRUE(absolute.GetAbsPath(text));
  EXPECT_EQ(text, "/data/disk.vmdk");
  EXPECT_FALSE(absolute.GetRelativePath(text));
  // A host path can stand in for a relative or an absolute path, but it offers no format, so this
  // lookup finds nothing.
  EXPECT_FALSE(absolute.GetFormat(text));

  // Simple values win over the host path.
  absolute.SetAbsPath("/other");
  absolute.SetFormat("raw");
  EXPECT_TRUE(absolute.GetAbsPath(text));
  EXPECT_EQ(text, "/other");
  EXPECT_TRUE(absolute.GetFormat(text));
  EXPECT_EQ(text, "raw");
}

// A damaged entry is not the same as a missing one: where an entry exists but lacks a property it
// needs, the lookup throws instead of returning false.
TEST(ExtFibIdentityTest, HostPathWithoutItsPropertiesFails) {
  CExtFibIdentity identity;
  auto bare = std::make_shared<SExtFibPath>();
  bare->protocol = "HostFS";
  identity.SetPath(bare);
  std::string text;
  EXPECT_EQ(first_msg_of([&] { identity.GetAbsPath(text); }),
            "The path object does not contain integer property [0x0000000a]. Path: [HostFS://].");

  CExtFibIdentity relative;
  relative.SetPath(host_path(1, "x"));
  // The entry named "relativePath" is consulted before the host path. Since it exists but lacks
  // string property 12, the lookup throws and does not fall back to the host path "x" that is also
  // stored.
  auto empty = std::make_shared<SExtFibPath>();
  empty->protocol = "relativePath";
  relative.SetPath(empty);
  EXPECT_EQ(first_msg_of([&] { relative.GetRelativePath(text); }),
            "The path object does not contain string property [0x0000000c]. Path: [relativePath://].");
}

TEST(ExtFibIdentityTest, ProtocolsAreKeyedWithoutRegardToCase) {
  CExtFibIdentity identity;
  identity.SetPath(host_path(1, "first"));
  ASSERT_NE(identity.GetPath("hostfs"), nullptr);
  // The value lands in the entry that already exists. The key keeps the spelling it was first
  // stored with, so there is still one entry and it is still called "HostFS".
  identity.SetValue("HOSTFS", "second");
  ASSERT_EQ(identity.GetPaths().size(), 1u);
  EXPECT_EQ(identity.GetPaths().begin()->first, "HostFS");
  std::string value;
  EXPECT_TRUE(identity.GetValue("hostFS", value));
  EXPECT_EQ(value, "second");

  // Of two stored paths that differ only in case, the later one stays.
  bytes_t bytes;
  // An identity is a count followed by its paths back to back. Both paths here map to one key, so
  // two stored paths yield a single entry holding "b".
  put_u32(bytes, 2);
  const bytes_t a = host_path_bytes(1, "a", "HostFS");
  const bytes_t b = host_path_bytes(0, "b", "hostfs");
  bytes.insert(bytes.end(), a.begin(), a.end());
  bytes.insert(bytes.end(), b.begin(), b.end());
  const auto read = CExtFibIdentity::FromBuffer(array_of(bytes));
  ASSERT_EQ(read->GetPaths().size(), 1u);
  EXPECT_EQ(read->GetPath("HostFS")->GetStringProperty(SExtFibPath::EPropPath), "b");
}

TEST(ExtFibIdentityTest, IdentitiesAreWrittenInKeyOrderAndCopiedDeeply) {
  CExtFibIdentity identity;
  // An empty identity is just its zero path count, and those four bytes read back as an identity
  // without paths.
  EXPECT_EQ(*identity.ToBuffer(), cnt::array_t<char>(4, 0));
  EXPECT_TRUE(CExtFibIdentity::FromBuffer(array_of(bytes_t(4, 0)))->GetPaths().empty());
  // Three bytes are too few even for the count, so the read fails before a path is looked at.
  EXPECT_EQ(what_of([] { CExtFibIdentity::FromBuffer(array_of(bytes_t(3, 0))); }),
            "Failed to retrieve value from the binary stream: received less bytes (3) than expected (4).\n"
            "--tr:Failed to parse external FIB identity.");

  // The values are added as zeta, Alpha and then HostFS, but the text lists them as Alpha, HostFS,
  // zeta. The output follows the keys, not the order of insertion.
  identity.SetValues({{"zeta", "1"}, {"Alpha", "2"}});
  identity.SetPath(host_path(1, "p"));
  EXPECT_EQ(identity.ToString(), "Alpha://0x00000000=2;|HostFS://0x0000000a=1;0x0000000b=p;|zeta://0x00000000=1;");
  const auto copy = identity.Clone();
  // A shallow copy would share the path objects, and this change would then show in the original
  // as well.
  copy->GetPath("HostFS")->SetStringProperty(SExtFibPath::EPropPath, "changed");
  EXPECT_EQ(identity.GetPath("HostFS")->GetStringProperty(SExtFibPath::EPropPath), "p");

  const auto back = CExtFibIdentity::FromBuffer(identity.ToBuffer());
  EXPECT_EQ(back->ToString(), identity.ToString());

  bytes_t tooMany;
  // A thousand paths need at least 12000 bytes and none follow the count, so the announcement
  // itself is refused.
  put_u32(tooMany, 1000);
  EXPECT_EQ(what_of([&] { CExtFibIdentity::FromBuffer(array_of(tooMany)); }),
            "The record announces 1000 FIB paths, but only 0 bytes remain (each takes at least 12 bytes).\n"
            "--tr:Failed to parse external FIB identity.");
}

TEST(HtExtFilePathTest, StoresItselfAsTheHostPathAndReadsBack) {
  CExtFibIdentity identity;
  // The old absolute host path is there to be overwritten: StoreTo must replace the entry, flag
  // included, and not add a second one.
  identity.SetPath(host_path(0, "old"));
  SHtExtFilePath("disk.vmdk", true).StoreTo(identity);
  EXPECT_EQ(identity.ToString(), "HostFS://0x0000000a=1;0x0000000b=disk.vmdk;");
  const SHtExtFilePath back = SHtExtFilePath::FromIdentity(identity);
  EXPECT_EQ(back.GetPath(), "disk.vmdk");
  EXPECT_TRUE(back.IsRelative());

  CExtFibIdentity other;
  // An identity can be valid and still name no host file. The error then prints the whole identity
  // to show what it held instead.
  other.SetFormat("raw");
  EXPECT_EQ(what_of([&] { SHtExtFilePath::FromIdentity(other); }),
            "The FIB identity does not contain HostFS path.\n--tr:Failed to retrieve HostFS path to the external "
            "storage file. FIB identity: [format://0x00000000=raw;].");
}

TEST(FibSrcRestoreInfoTest, AbsentAndPresentUndirMetaData) {
  // The first four bytes say whether undir meta-data follows. Zero means it does not, and nothing
  // else is read or written.
  const auto absent = CFibSrcRestoreInfo::Deserialize(array_of(bytes_t(4, 0)));
  EXPECT_FALSE(absent->HasUndirMeta());
  EXPECT_EQ(absent->Describe(), "Full copy of the internal FIB.");
  EXPECT_EQ(first_msg_of([&] { absent->GetUndirMeta(); }),
            "The storage item is not a backup copy of the external FIB: There is no undir meta-data.");
  EXPECT_EQ(*CFibSrcRestoreInfo::Serialize(*absent), cnt::array_t<char>(4, 0));

  bytes_t present;
  // The first 2 is the presence mark and the second is the path count of the identity that follows
  // it. A mark other than 1 must still be read as present.
  put_u32(present, 2);
  put_u32(present, 2);
  const bytes_t p1 = host_path_bytes(1, "a", "HostFS");
  const bytes_t p2 = host_path_bytes(1, "b", "other");
  present.insert(present.end(), p1.begin(), p1.end());
  present.insert(present.end(), p2.begin(), p2.end());
  const auto info = CFibSrcRestoreInfo::Deserialize(array_of(present));
  ASSERT_TRUE(info->HasUndirMeta());
  EXPECT_EQ(info->Describe(),
            "Full copy of the external FIB: HostFS://0x0000000a=1;0x0000000b=a;|other://0x0000000a=1;0x0000000b=b;");
  bytes_t rewritten = present;
  // The writer uses 1 as its mark whatever was read, so the first byte changes from 2 to 1 while
  // the rest must come back byte for byte.
  rewritten[0] = 1;
  EXPECT_EQ(*CFibSrcRestoreInfo::Serialize(*info), *array_of(rewritten));

  EXPECT_EQ(what_of([] { CFibSrcRestoreInfo::Deserialize(array_of(bytes_t(3, 0))); }),
            "Failed to retrieve value from the binary stream: received less bytes (3) than expected (4).\n"
            "--tr:Failed to unserialize FIB undir meta-data.");
}

}  // namespace ext_fib_identity_test
}  // namespace stglib::shared
