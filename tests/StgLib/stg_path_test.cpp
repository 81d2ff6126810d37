// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/stg_path.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

#include "StgLib/stglib/stg_lib_context.h"
#include "tests/StgLib/stg_test_support.h"
#include "tests/logging/log_capture.h"
#include "tests/support/bytes.h"
#include "tests/support/exception_text.h"

namespace stglib {
namespace {

using stgtest::bytes_t;

// Both ids are in lower case and without braces, the form in which the paths print them, so whole
// texts can be compared. They differ from each other, so swapped ids would be noticed.
const char kExtentId[] = "11111111-2222-3333-4444-555555555555";
const char kArchiveId[] = "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee";

using stgtest::count_of;

// One row: the text to parse, the two parts expected from it, and the text form expected back.
struct parse_case_t {
  const char* text;
  const char* platform;
  const char* path;
  const char* printed;
};

// Each row of the table below becomes a test of its own, so a failing text does not hide the
// others.
class StgPathParseTest : public testing::TestWithParam<parse_case_t> {};

TEST_P(StgPathParseTest, SplitsPlatformAndPathAndPrintsTheTextForm) {
  const parse_case_t& c = GetParam();
  const CStgPath path(c.text);
  EXPECT_EQ(path.GetPlatform(), c.platform);
  EXPECT_EQ(path.GetPath(), c.path);
  EXPECT_EQ(path.ToString(), c.printed);
  EXPECT_TRUE(path.GetExtentLocation().IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Texts, StgPathParseTest,
    testing::Values(parse_case_t{"/data/a.ksf", "HostFS", "/data/a.ksf", "HostFS:///data/a.ksf"},
                    parse_case_t{"HostFS:///data/a.ksf", "HostFS", "/data/a.ksf", "HostFS:///data/a.ksf"},
                    parse_case_t{"hostfs://x", "hostfs", "x", "hostfs://x"},
                    parse_case_t{"nfc://host/ds/a.ksf", "nfc", "nfc://host/ds/a.ksf", "nfc://nfc://host/ds/a.ksf"},
                    parse_case_t{"NFC://h/x", "NFC", "NFC://h/x", "NFC://NFC://h/x"},
                    parse_case_t{"", "HostFS", "", "HostFS://"}, parse_case_t{"://x", "", "x", "://x"},
                    parse_case_t{"C:\\backup\\job.ksf", "HostFS", "C:\\backup\\job.ksf",
                                 "HostFS://C:\\backup\\job.ksf"},
                    parse_case_t{"a:b://c", "HostFS", "a:b://c", "HostFS://a:b://c"},
                    parse_case_t{"/mnt/a://b", "/mnt/a", "b", "/mnt/a://b"},
                    parse_case_t{"a:/b", "HostFS", "a:/b", "HostFS://a:/b"},
                    parse_case_t{"a:", "HostFS", "a:", "HostFS://a:"},
                    parse_case_t{"nfs3:\\\\srv", "HostFS", "nfs3:\\\\srv", "HostFS://nfs3:\\\\srv"},
                    parse_case_t{"S3:/\\/b", "HostFS", "S3:/\\/b", "HostFS://S3:/\\/b"},
                    parse_case_t{"NFS3://srv/x", "NFS3", "srv/x", "NFS3://srv/x"}));

TEST(StgPathTest, NfcTextFormParsesBackToTheLongerPath) {
  const CStgPath path(CStgPath("nfc://host/ds/a.ksf").ToString());
  EXPECT_EQ(path.GetPlatform(), "nfc");
  EXPECT_EQ(path.GetPath(), "nfc://nfc://host/ds/a.ksf");
}

TEST(StgPathTest, ExtentPrefixCarriesTheLocationAndPrintsCanonically) {
  // The location stands in front of the platform: the extent id, then an optional archive id after
  // ",arch=". The text is already in canonical form, so printing must give it back unchanged.
  const std::string text = std::string("ExtentExFS[") + kExtentId + ",arch=" + kArchiveId + "]HostFS:///r/a.ksf";
  const CStgPath path(text);
  EXPECT_EQ(util::guid_to_ansi(path.GetExtentId()), kExtentId);
  EXPECT_EQ(util::guid_to_ansi(path.GetExtentLocation().GetArchiveId()), kArchiveId);
  EXPECT_EQ(path.GetPlatform(), "HostFS");
  EXPECT_EQ(path.GetPath(), "/r/a.ksf");
  EXPECT_EQ(path.ToString(), text);
  EXPECT_EQ(path.GetQualifiedPlatform(), std::string("ExtentExFS[") + kExtentId + ",arch=" + kArchiveId + "]HostFS");
  EXPECT_EQ(path.ToDisplayString(), std::string("ExtentExFS[") + kExtentId + ",arch=" + kArchiveId + "]/r/a.ksf");
  EXPECT_EQ(path.Describe(), std::string("FsPath: /r/a.ksf Platform: HostFS quillExtentId: {") + kExtentId +
                                 "} archExtentId: {" + kArchiveId + "}");

  // The short opening in any case, braces around the id, and no archive id.
  const CStgPath other(std::string("extentfs[{") + kExtentId + "}]nfs3://srv/a");
  // Only the prefix is normalized: the long opening word is used and the braces are dropped, while
  // the platform and path stay as written.
  EXPECT_EQ(other.ToString(), std::string("ExtentExFS[") + kExtentId + "]nfs3://srv/a");
  EXPECT_EQ(other.Describe(), std::string("FsPath: srv/a Platform: nfs3 quillExtentId: {") + kExtentId + "}");
}

// Without a closing bracket there is no telling where the id ends, so parsing throws and does not
// fall back to a plain host path.
TEST(StgPathTest, ExtentPrefixWithoutItsBracketFails) {
  EXPECT_EQ(testsupport::first_msg_of([] { CStgPath("ExtentExFS[1111HostFS:///a"); }),
            "There is no close bracket in path.");
}

TEST(StgPathTest, DisplayAndDescriptionOfLocalPaths) {
  EXPECT_EQ(CStgPath("/data/a.ksf").ToDisplayString(), "/data/a.ksf");
  EXPECT_EQ(CStgPath("nfs3://srv/a.ksf").ToDisplayString(), "nfs3://srv/a.ksf");
  EXPECT_EQ(CStgPath("/data/a.ksf").Describe(), "FsPath: /data/a.ksf Platform: HostFS");
  EXPECT_TRUE(CStgPath("/data/a.ksf").IsHostFs());
  // This check compares the platform word exactly, unlike equality between paths, which ignores
  // its case. Two equal paths can therefore answer it differently.
  EXPECT_FALSE(CStgPath("hostfs:///data/a.ksf").IsHostFs());
}

TEST(StgPathTest, KsbExtensionIgnoresCase) {
  EXPECT_TRUE(CStgPath("/r/job.KSB").HasKsbExtension());
  EXPECT_TRUE(CStgPath("/r/job.ksb").HasKsbExtension());
  EXPECT_FALSE(CStgPath("/r/job.ksf").HasKsbExtension());
  // The name ends in the right letters but has no dot, so it has no extension.
  EXPECT_FALSE(CStgPath("/r/ksb").HasKsbExtension());
}

TEST(StgPathTest, PlatformCaseIsIgnoredAndHostPathCaseIsKept) {
  EXPECT_EQ(CStgPath("hostfs://x"), CStgPath("HostFS://x"));
  EXPECT_EQ(CStgPath("hostfs:///data/a.ksf"), CStgPath("/data/a.ksf"));
  // The platforms match here, so the case of the host path alone makes the two differ.
  EXPECT_NE(CStgPath("/Data/A.KSF"), CStgPath("HostFS:///data/a.ksf"));
  EXPECT_NE(CStgPath("/data/a.ksf"), CStgPath("/data/b.ksf"));
  // Other platforms keep comparing their paths without case.
  EXPECT_EQ(CStgPath("smb://Srv/A.ksf"), CStgPath("SMB://srv/a.KSF"));

  // The map works through operator<, so this checks that ordering and equality agree. The second
  // insert finds the first key again and overwrites 1 with 2, and the path in other case becomes a
  // second entry.
  std::map<CStgPath, int> cache;
  cache[CStgPath("/data/a.ksf")] = 1;
  cache[CStgPath("hostfs:///data/a.ksf")] = 2;
  cache[CStgPath("/Data/A.ksf")] = 3;
  ASSERT_EQ(cache.size(), 2u);
  EXPECT_EQ(cache[CStgPath("/data/a.ksf")], 2);
  EXPECT_EQ(cache[CStgPath("/Data/A.ksf")], 3);
}

TEST(StgPathTest, OrdersByPlatformThenPathThenLocation) {
  // The platform decides although "z" sorts after "a". Its case is ignored: compared by bytes, "B"
  // would come before "a" and the result would be reversed.
  EXPECT_LT(CStgPath("a://z"), CStgPath("B://a"));
  // The platforms count as equal, so the host paths decide, and they are compared with case: "B"
  // sorts before "a" by bytes.
  EXPECT_LT(CStgPath("HostFS:///B"), CStgPath("hostfs:///a"));
  // On another platform the paths are compared without case, so "a" comes before "B", the opposite
  // of the host rule above.
  EXPECT_LT(CStgPath("smb://a"), CStgPath("SMB://B"));
  // Platform and path are the same in both, which leaves the location as the last criterion. A
  // path without one sorts first.
  const CStgPath plain("HostFS:///a");
  const CStgPath onExtent(std::string("ExtentExFS[") + kExtentId + "]HostFS:///a");
  EXPECT_LT(plain, onExtent);
  EXPECT_FALSE(onExtent < plain);
  EXPECT_NE(plain, onExtent);
}

TEST(StgPathTest, BinaryFormOfALocalPath) {
  io::binary_stream_tt stream = stgtest::empty_stream();
  CStgPath("/data/a.ksf").Serialize(stream);
  bytes_t expected;
  // Each part is a 32-bit length followed by the text without a terminator: 4 + 6 bytes for the
  // platform and 4 + 11 for the path, 25 in all.
  stgtest::put_u32(expected, 6);
  stgtest::put_text(expected, "HostFS");
  stgtest::put_u32(expected, 11);
  stgtest::put_text(expected, "/data/a.ksf");
  EXPECT_TRUE(testsupport::same_bytes(stgtest::bytes_in(stream), expected));

  io::binary_stream_tt input = stgtest::stream_over(expected);
  const CStgPath back = CStgPath::Deserialize(input);
  EXPECT_EQ(back.GetPlatform(), "HostFS");
  EXPECT_EQ(back.GetPath(), "/data/a.ksf");
  // With no connector set, an absent location stays empty when read. With a connector, reading
  // fills in the local extent id.
  EXPECT_TRUE(back.GetExtentLocation().IsEmpty());
}

TEST(StgPathTest, BinaryFormCarriesTheExtentPrefixInThePlatformText) {
  // The binary form has no field for the location. It travels inside the platform text, so reading
  // has to take the prefix apart again, and the bytes match on writing because the prefix is
  // canonical.
  const std::string qualified = std::string("ExtentExFS[") + kExtentId + ",arch=" + kArchiveId + "]nfs41";
  bytes_t bytes;
  stgtest::put_counted(bytes, qualified);
  // An empty path still has to write its length of zero, or a reader would run out of data at the
  // path.
  stgtest::put_counted(bytes, "");
  io::binary_stream_tt input = stgtest::stream_over(bytes);
  const CStgPath path = CStgPath::Deserialize(input);
  EXPECT_EQ(path.GetPlatform(), "nfs41");
  EXPECT_EQ(path.GetPath(), "");
  EXPECT_EQ(util::guid_to_ansi(path.GetExtentId()), kExtentId);

  io::binary_stream_tt output = stgtest::empty_stream();
  path.Serialize(output);
  EXPECT_TRUE(testsupport::same_bytes(stgtest::bytes_in(output), bytes));
}

TEST(StgPathTest, DamagedBinaryFormsFailWithTheStreamTexts) {
  struct case_t {
    bytes_t bytes;
    const char* message;
  };
  // Three of the four bytes of the platform length, so reading stops before any text.
  bytes_t cutInLength = {6, 0, 0};
  bytes_t cutInText;
  // The length promises 6 bytes and 3 follow. The message must report both numbers.
  stgtest::put_u32(cutInText, 6);
  stgtest::put_text(cutInText, "Hos");
  // The platform is complete and the stream ends there, so the missing piece is the length of the
  // path: 0 of 4 bytes.
  bytes_t noPath;
  stgtest::put_counted(noPath, "HostFS");
  bytes_t hugeCount;
  stgtest::put_counted(hugeCount, "HostFS");
  // The largest 32-bit length, 4294967295, with 2 bytes behind it. The length must lead to the
  // ordinary message about missing bytes and not to a different failure.
  stgtest::put_u32(hugeCount, 0xFFFFFFFFu);
  stgtest::put_text(hugeCount, "/a");
  const case_t cases[] = {
      {cutInLength, "Failed to retrieve value from the binary stream: received less bytes (3) than expected (4)."},
      {cutInText, "Failed to retrieve string from the IO device: received less bytes (3) than expected (6)."},
      {noPath, "Failed to retrieve value from the binary stream: received less bytes (0) than expected (4)."},
      {hugeCount, "Failed to retrieve string from the IO device: received less bytes (2) than expected (4294967295)."},
  };
  for (const case_t& c : cases) {
    io::binary_stream_tt input = stgtest::stream_over(c.bytes);
    EXPECT_EQ(testsupport::first_msg_of([&] { CStgPath::Deserialize(input); }), c.message);
  }
}

// The outputs start with marker values, so a failed split that cleared or changed them would show.
TEST(StgPathTest, SplitPlatformLeavesOutputsAloneWithoutAPlatform) {
  std::string platform = "p";
  std::string path = "q";
  EXPECT_FALSE(CStgPath::SplitPlatform("/data/a", platform, path));
  EXPECT_EQ(platform, "p");
  EXPECT_EQ(path, "q");
  // The colon is followed by a slash and a backslash, which does not count as "//".
  EXPECT_FALSE(CStgPath::SplitPlatform("S3:/\\b", platform, path));
  EXPECT_TRUE(CStgPath::SplitPlatform("x:///b", platform, path));
  // Just the two slashes after the colon belong to the separator. The third one stays as the start
  // of the path "/b".
  EXPECT_EQ(platform, "x");
  EXPECT_EQ(path, "/b");
}

// A separate process: the mapping state lives for the whole process and a root, once set, stays.
TEST(StgPathMappingDeathTest, RelativePathFailsWhileNoRootIsSet) {
  // In this style the child process starts the test program afresh and runs this test alone, so a
  // root set by another test in the parent cannot reach it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The checks run in the child, which reports back through its exit code: 0 if both calls failed
  // with the expected text. Comparing two paths needs the root as well, because a relative path is
  // resolved before it is ordered.
  EXPECT_EXIT(
      {
        const std::string message =
            testsupport::first_msg_of([] { CStgPath("RelativePath://job/a.ksf").GetEffectivePath(); });
        const std::string ordering =
            testsupport::first_msg_of([] { (void)(CStgPath("RelativePath://a") < CStgPath("/b")); });
        std::exit(message == "Global storage root was not set." && ordering == message ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(StgPathMappingTest, RelativePathsResolveAgainstTheRootAndLogOncePerRoot) {
  log_capture_t log;
  // The root has to be a real location. Accepting the relative platform would leave relative paths
  // resolving against another relative one.
  EXPECT_EQ(testsupport::first_msg_of([] { CStgPathMapping::Instance().SetGlobalRoot("RelativePath", "/elsewhere"); }),
            "Unable to set relative path protocol as global root.");
  CStgPathMapping::Instance().SetGlobalRoot("HostFS", "/repo");
  const CStgPath relative("RelativePath://job/a.ksf");
  EXPECT_EQ(relative.GetEffectivePlatform(), "HostFS");
  EXPECT_EQ(relative.GetEffectivePath(), "/repo/job/a.ksf");
  EXPECT_EQ(relative.ToEffectiveString(), "HostFS:///repo/job/a.ksf");
  // Equality works on the resolved path, so a relative path equals the host path it maps to and
  // follows the host rule on case.
  EXPECT_EQ(relative, CStgPath("/repo/job/a.ksf"));
  EXPECT_NE(relative, CStgPath("/REPO/job/a.ksf"));
  // The path has been resolved several times by now, by the getters and by the comparisons, but
  // the line is written once.
  EXPECT_EQ(count_of(log.text(), "Relative storage path [job/a.ksf] is mapped to [HostFS:///repo/job/a.ksf]."), 1u);
  EXPECT_EQ(count_of(log.text(), "Storage global root was set to: [HostFS:///repo]"), 1u);

  // Setting a root makes the mapping log again, even when the value is the same. The next call
  // then adds a second line, and the count of 2 includes the first because the capture covers the
  // whole test.
  CStgPathMapping::Instance().SetGlobalRoot("HostFS", "/repo");
  relative.GetEffectivePath();
  EXPECT_EQ(count_of(log.text(), "Relative storage path [job/a.ksf] is mapped to"), 2u);

  // The platform word is compared exactly: this one is an ordinary platform.
  EXPECT_EQ(CStgPath("relativepath://job/a.ksf").GetEffectivePlatform(), "relativepath");
}

TEST(StgPathMappingTest, NfsPathsUnderTheMountPathMapOntoTheLocalFolder) {
  log_capture_t log;
  CStgPathMapping::Instance().SetNfsMountPath("nfs3://filer/export", "/mnt/filer");
  // The server name differs in case from the mount path and must still match. What follows the
  // mount path, "/job/a.ksf", is appended to the local folder.
  const CStgPath nfs("nfs3://FILER/export/job/a.ksf");
  EXPECT_EQ(nfs.GetEffectivePlatform(), "HostFS");
  EXPECT_EQ(nfs.GetEffectivePath(), "/mnt/filer/job/a.ksf");
  // With nothing after the mount path the result is the folder itself, with no slash at the end.
  EXPECT_EQ(CStgPath("nfs3://filer/export").GetEffectivePath(), "/mnt/filer");
  // Only the exact words nfs3 and nfs41 are NFS platforms.
  EXPECT_EQ(CStgPath("NFS3://filer/export/job/a.ksf").GetEffectivePlatform(), "NFS3");
  // The platform is part of the match: the mount was set for nfs3, so the same export under nfs41
  // keeps its own platform.
  EXPECT_EQ(CStgPath("nfs41://filer/export/x").GetEffectivePlatform(), "nfs41");
  EXPECT_EQ(CStgPath("nfs3://other/x").GetEffectivePath(), "other/x");
  EXPECT_EQ(count_of(log.text(),
                     "NFS storage path [nfs3://FILER/export/job/a.ksf] is mapped to [/mnt/filer/job/a.ksf], "
                     "platform: [HostFS]."),
            1u);
  EXPECT_EQ(count_of(log.text(), "Storage NFS mount path was set to: [nfs3://filer/export] [/mnt/filer]"), 1u);
}

// The connector belongs to the library context, so each test starts with a fresh one and cannot
// inherit the connector of another.
class StgPathConnectorTest : public stgtest::fresh_context_test_t {};

TEST_F(StgPathConnectorTest, WithoutAConnectorOnlyTheNullExtentIsLocal) {
  const CStgPath plain("HostFS", "/a", fslib::extent_location_t());
  EXPECT_TRUE(plain.GetExtentLocation().IsEmpty());
  EXPECT_TRUE(plain.IsLocal());
  const CStgPath remote(std::string("ExtentExFS[") + kExtentId + "]RelativePath://job/a.ksf");
  EXPECT_FALSE(remote.IsLocal());
  // The external location matches the stored one here, because the extent is not the local one.
  EXPECT_EQ(remote.GetExternalExtentLocation(), remote.GetExtentLocation());
  // A relative path on another extent is not mapped at all.
  EXPECT_EQ(remote.GetEffectivePlatform(), "RelativePath");
}

TEST_F(StgPathConnectorTest, TheConnectorFillsANullExtentIdWithTheLocalOne) {
  // The connector reports this id as the local extent. Being fixed, it can be compared directly
  // with what the constructor fills in.
  const util::guid_t local{std::string(kExtentId)};
  CStgLibContext::Get()->Init(nullptr, std::make_shared<stgtest::local_extent_connector_t>(local), nullptr);

  const util::guid_t archive{std::string(kArchiveId)};
  // The extent id is null but the archive id is set. The connector replaces the first and must
  // leave the second alone.
  const CStgPath filled("HostFS", "/a", fslib::extent_location_t(util::guid_t(), archive));
  EXPECT_EQ(filled.GetExtentId(), local);
  EXPECT_EQ(filled.GetExtentLocation().GetArchiveId(), archive);
  EXPECT_TRUE(filled.IsLocal());
  // The external form reverses the filling: the local extent id becomes null again, while the
  // archive id is kept.
  EXPECT_TRUE(filled.GetExternalExtentLocation().GetExtentId().is_null());
  EXPECT_EQ(filled.GetExternalExtentLocation().GetArchiveId(), archive);

  // Parsed texts keep their location as written; the binary form goes through the filling constructor.
  EXPECT_TRUE(CStgPath("/a").GetExtentLocation().IsEmpty());
  bytes_t bytes;
  stgtest::put_counted(bytes, "HostFS");
  stgtest::put_counted(bytes, "/a");
  io::binary_stream_tt input = stgtest::stream_over(bytes);
  EXPECT_EQ(CStgPath::Deserialize(input).GetExtentId(), local);

  const util::guid_t other = util::guid_t::create_new();
  CStgPath elsewhere("/b");
  // Setting the id afterwards is not overridden by the connector. The new id differs from the
  // local one, so the path is no longer local and its external location keeps the id.
  elsewhere.SetExtentId(other);
  EXPECT_FALSE(elsewhere.IsLocal());
  EXPECT_EQ(elsewhere.GetExternalExtentLocation().GetExtentId(), other);
}

}  // namespace
}  // namespace stglib
