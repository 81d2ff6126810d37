// SPDX-License-Identifier: GPL-3.0-or-later
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/exc/exceptions.h"
#include "fs/path_factory.h"
#include "fs/relative/relative_fs_operations.h"
#include "logging/common_lib_ctx.h"
#include "tests/fs/path_factory_fixture.h"
#include "tests/support/exception_text.h"
#include "tests/support/temp_dir.h"

namespace path_factory_test {

TEST_F(PathFactoryRoutingTest, PathUnderARegisteredPrefixIsWrappedInTheRelativeDecorator) {
  CCommonLibCtx::Instance()->SetPathForPrefix("routed://", "MemFs://base");
  EXPECT_EQ(Route("routed://x"), "relative(memory)");
  CCommonLibCtx::Instance()->SetPathForPrefix("routedhost://", "/srv/x");
  EXPECT_EQ(Route("routedhost://y"), "relative(host)");
}

TEST_F(PathFactoryRoutingTest, CallersOptionsReachTheBackEnd) {
  (void)fslib::GetFsOperations("/x", nullptr);
  EXPECT_TRUE(lastParams.memoryLogging);
  fslib::fs_operations_params_t params;
  (void)fslib::CreateFsOperations("/x", params, true);
  EXPECT_FALSE(lastParams.memoryLogging);
}

TEST(PathFactoryTest, BackEndsNotInThisBuildFailClearly) {
  EXPECT_THROW((void)fslib::GetFsOperations("nfc://host/x", nullptr), exc::runtime_exc_t);
  for (const auto& [path, name] :
       std::vector<std::pair<std::string, std::string>>{{"nfc://host/x", "NFC"},
                                                        {"AmazonS3RestApiFs://b/x", "Amazon S3"},
                                                        {"AmazonGlacierRestApiFs://v/x", "Amazon Glacier"}}) {
    try {
      (void)fslib::GetFsOperations(path, nullptr);
      ADD_FAILURE() << path;
    } catch (const exc::runtime_exc_t& e) {
      EXPECT_EQ(std::string(e.what()), name + " file system is not available in this build.");
    }
  }
}

// Rows whose makers only an install fills (the null sink's in this folder,
// the others' in folders above): until it runs, a path fails with its row's
// name.
TEST(PathFactoryTest, WithoutTheInstallEachPrefixIsNotAvailable) {
  struct row_t {
    fs_backend_t backend;
    const char* path;
    const char* text;
  };
  const std::vector<row_t> rows = {
      {fs_backend_t::null, "NullFs://sink", "Null file system is not available in this build."},
      {fs_backend_t::vihttp, "viHttp://<urlSpec/>",
       "vSphere datastore HTTP file system is not available in this build."},
      {fs_backend_t::vddk, "vddk://<vddk/>", "VDDK file system is not available in this build."},
      {fs_backend_t::multi, "multi://<multilinks/>", "Multi path file system is not available in this build."},
  };
  for (const auto& row : rows) {
    const auto saved = fslib::SetFsBackendMaker(row.backend, nullptr);
    EXPECT_EQ(testsupport::what_of([&] { (void)fslib::GetFsOperations(row.path, nullptr); }), row.text) << row.path;
    fslib::SetFsBackendMaker(row.backend, saved);
  }
}

TEST(PathFactoryTest, PathTestsFollowTheCaseRulesOfTheirRows) {
  struct row_t {
    fs_backend_t backend;
    const char* path;
    bool matches;
  };
  const std::vector<row_t> rows = {
      {fs_backend_t::flr, "FlrFS://x", true},
      {fs_backend_t::flr, "flrfs://x", true},
      {fs_backend_t::flr, "FlrFS:/x", false},
      {fs_backend_t::tapedata, "tdatafs://x", true},
      {fs_backend_t::tapedata, "tdatafs:\\\\x", true},
      {fs_backend_t::tapedata, "TDATAFS://x", false},
      {fs_backend_t::tapedata, "tdatafs:\\x", false},
      {fs_backend_t::memory, "MEMFS://x", true},
      {fs_backend_t::memory, "MemFs:/", false},
      {fs_backend_t::nfc, "NFC://host/x", true},
      {fs_backend_t::nfc, "nfc:/host/x", false},
      {fs_backend_t::nfs, "nfs3://h:/m/f", false},
      {fs_backend_t::nfs3, "Nfs3://h:/m/f", true},
      {fs_backend_t::s3, "amazons3restapifs://bucket/x", true},
      {fs_backend_t::glacier, "AmazonS3RestApiFs://bucket/x", false},
      // The blob and host rows have no prefix of their own.
      {fs_backend_t::blob, "routeblob://a", false},
      {fs_backend_t::host, "/var/backups/a.ksf", false},
  };
  for (const row_t& row : rows) EXPECT_EQ(fslib::IsFsBackendPath(row.path, row.backend), row.matches) << row.path;
  for (const char* path : {"flrfs://x", "FlrFS:/x", "tdatafs://x", "TDATAFS://x"}) {
    EXPECT_EQ(fslib::IsFlrFsPath(path), fslib::IsFsBackendPath(path, fs_backend_t::flr)) << path;
    EXPECT_EQ(fslib::IsTapeDataFsPath(path), fslib::IsFsBackendPath(path, fs_backend_t::tapedata)) << path;
  }
  EXPECT_STREQ(fslib::FsBackendPrefix(fs_backend_t::memory), "MemFs://");
  EXPECT_STREQ(fslib::FsBackendPrefix(fs_backend_t::tapedata), "tdatafs://");
  EXPECT_STREQ(fslib::FsBackendPrefix(fs_backend_t::host), "");
}

// The NFS rows, their stand-ins registered and taken away by the test. A
// suite of its own: the native mounts it registers stay in the process.
class PathFactoryNfsRows : public PathFactoryRoutingTest {
 protected:
  void TearDown() override {
    fslib::SetFsBackendMaker(fs_backend_t::nfs3, m_nfs3);
    fslib::SetFsBackendMaker(fs_backend_t::nfs41, m_nfs41);
    PathFactoryRoutingTest::TearDown();
  }
  static void Register(fs_backend_t backend, const std::string& tag) {
    fslib::SetFsBackendMaker(
        backend, [tag](const fslib::fs_operations_params_t&) { return std::make_shared<tagged_fs_t>(tag); });
  }

 private:
  fslib::fs_backend_maker_t m_nfs3 = fslib::SetFsBackendMaker(fs_backend_t::nfs3, nullptr);
  fslib::fs_backend_maker_t m_nfs41 = fslib::SetFsBackendMaker(fs_backend_t::nfs41, nullptr);
};

TEST_F(PathFactoryNfsRows, AnNfsPathNoMountMapsGoesOnToItsRowOnlyWhileTheRowHasAMaker) {
  const std::string refused = "error: Failed to found native linux NFS mount path for: ";
  EXPECT_EQ(Route("nfs3://srv/x"), refused + "nfs3://srv/x");
  // Without native mounts a version 4.1 path is not the runtime context's to refuse.
  EXPECT_EQ(Route("nfs41://srv/x"), "error: NFS41 file system is not available in this build.");

  Register(fs_backend_t::nfs3, "nfs3");
  EXPECT_EQ(Route("nfs3://srv/x"), "nfs3");
  EXPECT_EQ(Route("NFS3://srv/x"), "nfs3");
  // The disks' openers map their wide paths by the same rows.
  EXPECT_TRUE(fslib::ResolveFsPath(std::wstring(L"nfs3://srv/x")) == L"nfs3://srv/x");
  CCommonLibCtx::Instance()->SetNfsPathForPrefix("nfs41://mounted", "/mnt/Kolva/mounted");
  EXPECT_EQ(Route("nfs41://srv/x"), refused + "nfs41://srv/x");
  Register(fs_backend_t::nfs41, "nfs41");
  EXPECT_EQ(Route("nfs41://srv/x"), "nfs41");
  // A native mount still comes first.
  EXPECT_EQ(Route("nfs41://mounted/x"), "relative(host)");

  // A path the prefix table sends to a share: the decorator over the NFS
  // back-end, which maps every path it is given the same way.
  CCommonLibCtx::Instance()->SetPathForPrefix("nfsrouted://", "nfs3://srv/share");
  EXPECT_EQ(Route("nfsrouted://a"), "relative(nfs3)");
  // The decorator the factory made, kept to map again once the maker is gone.
  const auto decorator = std::dynamic_pointer_cast<fslib::relative::relative_fs_operations>(
      fslib::GetFsOperations("nfsrouted://a", nullptr));
  ASSERT_NE(decorator, nullptr);
  const auto mapThroughDecorator = [&](const std::string& path) {
    return testsupport::what_of([&] { (void)decorator->ResolvePath(path); });
  };
  EXPECT_EQ(decorator->ResolvePath("nfsrouted://a"), "nfs3://srv/share/a");

  // Taking the maker away brings the refusal back, to the factory and the decorator alike.
  fslib::SetFsBackendMaker(fs_backend_t::nfs3, nullptr);
  EXPECT_EQ(Route("nfs3://srv/x"), refused + "nfs3://srv/x");
  EXPECT_EQ(Route("nfsrouted://a"), refused + "nfs3://srv/share/a");
  EXPECT_EQ("error: " + mapThroughDecorator("nfsrouted://a"), refused + "nfs3://srv/share/a");
  EXPECT_EQ("error: " + testsupport::what_of([] { (void)fslib::ResolveFsPath(std::wstring(L"nfs3://srv/x")); }),
            refused + "nfs3://srv/x");
  EXPECT_EQ(Route("nfs41://srv/x"), "nfs41");
}

}  // namespace path_factory_test

#include "fs/flr/flrfs_operations.h"
#include "fs/host/hostfs_operations.h"
#ifdef _WIN32
#include "fs/host/win/path_fix_wrap.h"
#endif
#include "fs/mem/memfs_operations.h"
#include "fs/mem/memory_slots.h"

namespace path_factory_test {

// The host back-end, in the Windows build behind its path-fixing wrapper.
bool IsHostBackEnd(const fslib::fs_operations_ptr_t& fs) {
#ifdef _WIN32
  const auto* wrap = dynamic_cast<fslib::hostfs::CWinPathFixWrap*>(fs.get());
  return wrap && dynamic_cast<fslib::hostfs::hostfs_operations_t*>(wrap->GetWrapped().get());
#else
  return dynamic_cast<fslib::hostfs::hostfs_operations_t*>(fs.get()) != nullptr;
#endif
}

std::string ReadAll(const fslib::file_rstream_ptr_t& stream) {
  std::string bytes(stream->GetSize(), '\0');
  bytes.resize(stream->Read(bytes.data(), bytes.size()));
  return bytes;
}

TEST(PathFactoryBackEndsTest, PathsReachTheBackEndsLinkedIntoThisBuild) {
  testsupport::temp_dir_t dir;
  testsupport::write_file(dir / "a", "content of a");

  for (const char* path : {"MemFs://x", "memfs://x", "MEMFS://x"})
    EXPECT_NE(dynamic_cast<fslib::memfs::memfs_operations_t*>(fslib::GetFsOperations(path, nullptr).get()), nullptr)
        << path;
  // Two factory objects, one memory: what one writes the other reads.
  {
    auto out = fslib::GetFsOperations("MemFs://routing-slot", nullptr)->CreateNewFile("MemFs://routing-slot", 5, true);
    out->Write("hello", 5);
    out->Close(nullptr);
  }
  EXPECT_EQ(ReadAll(fslib::GetFsOperations("memfs://routing-slot", nullptr)->OpenFile4Read("memfs://routing-slot")),
            "hello");
  fslib::memory_slots_t::Instance().Remove("routing-slot");

  for (const char* path : {"FlrFS://x", "flrfs://x"})
    EXPECT_NE(dynamic_cast<fslib::flrfs_operations_t*>(fslib::GetFsOperations(path, nullptr).get()), nullptr) << path;
  EXPECT_TRUE(IsHostBackEnd(fslib::GetFsOperations(dir / "a", nullptr)));

  // A registered prefix: the relative decorator over the host back-end, reading the mapped file.
  CCommonLibCtx::Instance()->SetPathForPrefix("hostmapped://", dir.path());
  const auto mapped = fslib::GetFsOperations("hostmapped://a", nullptr);
  auto* relative = dynamic_cast<fslib::relative::relative_fs_operations*>(mapped.get());
  ASSERT_NE(relative, nullptr);
  EXPECT_TRUE(IsHostBackEnd(relative->GetInner()));
  EXPECT_EQ(ReadAll(mapped->OpenFile4Read("hostmapped://a")), "content of a");

  // The FLR view maps its mounted paths through the process's rules.
  fslib::GetProcessFLRContext()->AddMappingRule(dir.path(), "/mnt-routing");
  EXPECT_EQ(ReadAll(fslib::GetFsOperations("FlrFS:///mnt-routing/a", nullptr)->OpenFile4Read("FlrFS:///mnt-routing/a")),
            "content of a");
}

}  // namespace path_factory_test
