// SPDX-License-Identifier: GPL-3.0-or-later
// NFS path texts, their arithmetic, and the share roots URL-form paths
// resolve against.
#include "nfs/nfs_path.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/util/registry.h"
#include "core/util/singleton_manager.h"
#include "nfs/nfs_lib_ctx.h"
#include "tests/support/exception_text.h"
#ifdef _WIN32
#include "tests/core/win/scoped_test_key.h"
#endif

namespace {

using testing::HasSubstr;
using testsupport::what_of;

// A plain copy of a path's four parts, so that expected paths can be written as table rows and
// compared field by field.
struct path_t {
  std::string host, mount, path;
  std::uint8_t type;
};

path_t Fields(const nfs::CNfsViPath& p) { return {p.GetHost(), p.GetMount(), p.GetPath(), p.GetPrefixType()}; }

TEST(NfsPath, TrimmingNamesArithmeticAndTexts) {
  struct row_t {
    std::string mount, path;
    std::string storedMount, storedPath, name;
    bool root;
    std::string full;       // GetFullPath's path
    std::string parent;     // GetParent's path
    std::string parentName;
  };
  // Trailing slashes are cut from mounts and paths, but a lone "/" stays, while "//" ends up
  // empty. Backslashes are never cut, yet they do separate components: "vm1\vm1.vmdk" has the
  // parent "vm1". GetFullPath adds a slash only after a non-empty mount that does not already end
  // in a separator, and adds none before a path that starts with one.
  const std::vector<row_t> rows = {
      {"/vol/ds1///", "vm1/vm1.vmdk", "/vol/ds1", "vm1/vm1.vmdk", "vm1.vmdk", false, "/vol/ds1/vm1/vm1.vmdk", "vm1",
       "vm1.vmdk"},
      {"/", "vm1\\vm1.vmdk", "/", "vm1\\vm1.vmdk", "vm1.vmdk", false, "/vm1\\vm1.vmdk", "vm1", "vm1.vmdk"},
      {"//", "disk.vmdk", "", "disk.vmdk", "disk.vmdk", false, "disk.vmdk", "", "disk.vmdk"},
      {"/vol/ds1", "", "/vol/ds1", "", "", true, "/vol/ds1/", "", ""},
      {"/vol/ds1", "/", "/vol/ds1", "/", "", true, "/vol/ds1/", "", ""},
      {"/vol/ds1", "/a/", "/vol/ds1", "/a", "a", false, "/vol/ds1/a", "", "a"},
      {"m\\", "dir\\", "m\\", "dir\\", "", false, "m\\dir\\", "dir", ""},
  };
  for (const auto& row : rows) {
    const nfs::CNfsViPath p("filer", row.mount, row.path, nfs::kNfsPrefixNfs3);
    SCOPED_TRACE(row.mount + " | " + row.path);
    EXPECT_EQ(p.GetMount(), row.storedMount);
    EXPECT_EQ(p.GetPath(), row.storedPath);
    EXPECT_EQ(p.GetName(), row.name);
    EXPECT_EQ(p.IsRoot(), row.root);
    EXPECT_EQ(p.GetFullPath(), row.full);
    std::string name;
    // GetParent returns the shortened path and hands the removed component back through its
    // argument. For a root both are empty, and "dir\" loses only its backslash, giving the parent
    // "dir" and an empty name.
    const auto parent = p.GetParent(name);
    EXPECT_EQ(parent->GetPath(), row.parent);
    EXPECT_EQ(name, row.parentName);
    EXPECT_EQ(parent->GetMount(), p.GetMount());
    EXPECT_EQ(p.GetRoot()->GetPath(), "");
  }

  struct append_t {
    std::string path, relative, result;
  };
  // Exactly one slash joins two non-empty parts, however many they bring: "x" and "//y" give
  // "x/y". An empty base adds nothing, so "a" stays relative and "/a" keeps its slash.
  for (const auto& row : std::vector<append_t>{{"x", "/a/b", "x/a/b"}, {"", "a", "a"}, {"", "/a", "/a"},
                                               {"x/", "y", "x/y"}, {"x", "//y", "x/y"}})
    EXPECT_EQ(nfs::CNfsViPath("h", "/m", row.path, 1).Append(row.relative)->GetPath(), row.result)
        << row.path << " + " << row.relative;

  // The prefix type picks the text form: 1 and 2 print as URLs, 0 as an XML node whose disk
  // attribute holds the path.
  EXPECT_EQ(nfs::CNfsViPath("filer01", "/vol/repo", "/jobs/a.bin", 1).ToString(),
            "nfs3://filer01:/vol/repo/jobs/a.bin");
  EXPECT_EQ(nfs::CNfsViPath("filer01", "/vol/repo", "", 2).ToString(), "nfs41://filer01:/vol/repo/");
  EXPECT_EQ(nfs::CNfsViPath("10.0.0.5", "/vol/ds1", "vm1/vm1-flat.vmdk", 0).ToString(),
            R"(nfs://<nfs host="10.0.0.5" mount="/vol/ds1" disk="vm1/vm1-flat.vmdk" />)");
  EXPECT_EQ(nfs::CNfsViPath("h", "/m", "p", 0).GetDescription(), "Host: h, Mount: /m, Path: p");
  EXPECT_EQ(nfs::CNfsViPath("h", "/m", "p", 2).GetPrefixName(), "nfs41");
  // A path with an unknown type can be constructed; the failure comes later, from the method that
  // needs the type, and each has its own message.
  EXPECT_EQ(what_of([] { nfs::CNfsViPath("h", "/m", "p", 3).ToString(); }), "Incorrect path type: [3]");
  EXPECT_EQ(what_of([] { nfs::CNfsViPath("h", "/m", "p", 3).GetPrefixName(); }),
            "Unexpected nfs prefix name type: [3]");
  EXPECT_EQ(what_of([] { nfs::GetNfsPrefix(7); }), "Unexpected nfs prefix type: [7]");
}

TEST(NfsPath, XmlFormPrintsAndParsesBackAndRefusesDamage) {
  // The second row puts XML's special characters into the attributes, so printing must escape them
  // and parsing must undo it. The third checks that an empty path is still written and read back
  // as empty.
  for (const path_t& original : std::vector<path_t>{{"10.0.0.5", "/vol/ds1", "vm1/vm1-flat.vmdk", 0},
                                                    {"a&b", "/m \"q\"", "<x>'y'", 0},
                                                    {"h", "/m", "", 0}}) {
    const auto printed = nfs::CNfsViPath(original.host, original.mount, original.path, 0).ToString();
    const auto parsed = nfs::ParseNfsViPath(printed);
    const path_t back = Fields(*parsed);
    EXPECT_EQ(back.host, original.host) << printed;
    EXPECT_EQ(back.mount, original.mount) << printed;
    EXPECT_EQ(back.path, original.path) << printed;
    EXPECT_EQ(back.type, 0) << printed;
  }
  // Attribute order, white space and the prefix's case do not matter.
  const auto loose = nfs::ParseNfsViPath("NFS://  <nfs disk=\"d\"  mount=\"/m/\" host=\"h\"/>");
  EXPECT_EQ(loose->GetHost(), "h");
  // A parsed mount is trimmed like any other: "/m/" becomes "/m".
  EXPECT_EQ(loose->GetMount(), "/m");
  EXPECT_EQ(loose->GetPath(), "d");

  struct row_t {
    std::string text, first;
  };
  // One row each for a missing attribute, the prefix of another form, a wrong node name and broken
  // XML.
  for (const auto& row : std::vector<row_t>{
           {R"(nfs://<nfs host="h" mount="/m" />)", "disk"},
           {R"(nfs3://<nfs host="h" mount="/m" disk="d" />)", "Invalid NfsVi path: 'nfs3://<nfs"},
           {R"(nfs://<other host="h" />)", "There is no node with the specified name: [nfs]."},
           {"nfs://<nfs", "XML error"},
       }) {
    const std::string text = what_of([&] { nfs::ParseNfsViPath(row.text); });
    EXPECT_THAT(text, HasSubstr(row.first)) << row.text;
    // Whatever the cause, an outer message quoting the complete input is added to the inner one.
    EXPECT_THAT(text, HasSubstr("Failed to parse NFS xml link " + row.text + ".")) << row.text;
  }
}

TEST(NfsPath, UrlFormSplitsAtTheFirstColonAndIgnoresPrefixCase) {
  struct row_t {
    std::string text;
    std::uint8_t type;
    std::string host, serverPath;
  };
  // Only the first colon after the prefix separates host and path, so "/a:b" stays whole. Text
  // without a colon is no error here: the type is still returned and both parts are empty.
  for (const auto& row : std::vector<row_t>{{"NFS3://filer:/e", 1, "filer", "/e"},
                                            {"nfs41://f:/a:b", 2, "f", "/a:b"},
                                            {"nfs://f:/x", 0, "f", "/x"},
                                            {"nfs3://no-colon", 1, "", ""}}) {
    std::vector<std::string> parts;
    EXPECT_EQ(nfs::SplitNfsUrl(row.text, parts), row.type) << row.text;
    EXPECT_EQ(parts, (std::vector<std::string>{row.host, row.serverPath})) << row.text;
  }
  std::vector<std::string> parts;
  EXPECT_EQ(what_of([&] { nfs::SplitNfsUrl("smb://filer:/e", parts); }),
            "Incorrect nfs prefix in path: [smb://filer:/e]");
  // A share URL has no path inside the share: everything after the colon becomes the mount,
  // without its trailing slash.
  const auto share = nfs::ParseNfsShareUrl("nfs3://filer01:/vol/repo/jobs/");
  EXPECT_EQ(share->GetHost(), "filer01");
  EXPECT_EQ(share->GetMount(), "/vol/repo/jobs");
  EXPECT_EQ(share->GetPath(), "");
  EXPECT_EQ(share->GetPrefixType(), 1);
}

TEST(NfsShareRegister, LongestMountOfTheSameHostWinsComparedWholeComponents) {
  nfs::CNfsShareRegister shares;
  // The two nested mounts on one host make the choice of the longest one visible.
  shares.Register(std::make_shared<nfs::CNfsViPath>("host", "/vol", "", 1));
  shares.Register(std::make_shared<nfs::CNfsViPath>("host", "/vol/repo", "", 1));
  shares.Register(std::make_shared<nfs::CNfsViPath>("filer01", "/vol/repo", "", 1));
  shares.Register(std::make_shared<nfs::CNfsViPath>("other", "/", "", 1));
  struct row_t {
    std::string url;
    path_t resolved;  // empty host: not registered
  };
  // "/vol" does not match "/volume/x" because components are compared whole, and the host is
  // compared with its case. The type comes from the URL, not from the registered share, so the
  // nfs41 row yields 2 although the share was registered with 1. The rest keeps its leading slash,
  // except under the mount "/", which already supplies it: "any/thing".
  const std::vector<row_t> rows = {
      {"nfs3://filer01:/vol/repo/jobs/a.bin", {"filer01", "/vol/repo", "/jobs/a.bin", 1}},
      {"nfs3://host:/vol/repo/x", {"host", "/vol/repo", "/x", 1}},
      {"nfs41://host:/vol/other/y", {"host", "/vol", "/other/y", 2}},
      {"nfs3://host:/vol", {"host", "/vol", "", 1}},
      {"nfs3://host:/volume/x", {}},
      {"nfs3://HOST:/vol/x", {}},
      {"nfs3://other:/any/thing", {"other", "/", "any/thing", 1}},
  };
  for (const auto& row : rows) {
    // Rows written as {} have an empty host and must raise instead of resolving.
    if (row.resolved.host.empty()) {
      EXPECT_EQ(what_of([&] { shares.FindShareRoot(row.url); }), "Share root isn't registered. Url: [" + row.url + "]");
      continue;
    }
    const path_t got = Fields(*shares.FindShareRoot(row.url));
    EXPECT_EQ(got.host, row.resolved.host) << row.url;
    EXPECT_EQ(got.mount, row.resolved.mount) << row.url;
    EXPECT_EQ(got.path, row.resolved.path) << row.url;
    EXPECT_EQ(got.type, row.resolved.type) << row.url;
  }
}

TEST(NfsRootFsInfoCache, KeysHoldHostAndMountAndMissingRootsFail) {
  nfs::CNfsRootFsInfoCache cache;
  // The preferred write size comes first, then the read size, as the checks below show.
  cache.SetRootInfo(nfs::CNfsViPath("a", "/export", "", 1), {1048576, 65536});
  // The trailing slash is trimmed when the path is built, so the later lookup with "/export" finds
  // this entry.
  cache.SetRootInfo(nfs::CNfsViPath("b", "/export/", "", 1), {4096, 8192});
  // The path below the mount plays no part in the lookup, and the equal mount on host "b" does not
  // disturb this one.
  const auto a = cache.GetRootInfo(nfs::CNfsViPath("a", "/export", "deep/below/file", 1));
  EXPECT_EQ(a.wtpref, 1048576u);
  EXPECT_EQ(a.rtpref, 65536u);
  EXPECT_EQ(cache.GetRootInfo(nfs::CNfsViPath("b", "/export", "x", 1)).rtpref, 8192u);
  // The message describes the path that was asked for, including the part below the mount.
  EXPECT_EQ(what_of([&] { cache.GetRootInfo(nfs::CNfsViPath("c", "/export", "x", 1)); }),
            "Root info is not initialized. Root: [Host: c, Mount: /export, Path: x]");
}

TEST(NfsLibCtx, OneContextPerProcessAndNoneWithoutTheSingletonManager) {
#ifdef _WIN32
  // The context loads the NFS options, whose loader makes the product key when it is missing.
  const test::keys_as_found_t productKey(win::kProductKeyPath);
#endif
  // Both calls must return the same object, not just equal ones.
  EXPECT_EQ(nfs::CNfsLibCtx::Instance(), nfs::CNfsLibCtx::Instance());
  EXPECT_EQ(nfs::CNfsLibCtx::Instance()->GetReconnectPolicy()->GetCoolDownMs(), 60000u);
  util::CSingletonManager::Dispose();
  // The text is caught and kept so that Init runs before it is checked; tests that follow need the
  // manager back.
  const std::string text = what_of([] { nfs::CNfsLibCtx::Instance(); });
  util::CSingletonManager::Init();
  EXPECT_THAT(text, testing::StartsWith("Singleton manager is not initialized"));
  // The failure is reported in two layers: the manager's own message first, then one naming the
  // type that was asked for.
  EXPECT_THAT(text, HasSubstr("--tr:Failed to get singleton. Type: ["));
}

}  // namespace
