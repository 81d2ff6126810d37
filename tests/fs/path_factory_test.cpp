// SPDX-License-Identifier: GPL-3.0-or-later
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/exc/exceptions.h"
#include "fs/blob/blobfs_connection.h"
#include "fs/blob/blobfs_operations.h"
#include "fs/path_factory.h"
#include "fs/relative/relative_fs_operations.h"
#include "logging/common_lib_ctx.h"
#include "tests/support/temp_dir.h"

namespace path_factory_test {

using fslib::fs_backend_t;

// A back-end that only says which row of the table made it.
class tagged_fs_t : public fslib::fs_operations_t {
 public:
  explicit tagged_fs_t(std::string tag) : tag(std::move(tag)) {}
  const std::string tag;

  [[noreturn]] static void No() { throw exc::runtime_exc_t("tagged_fs_t"); }
  fslib::file_rstream_ptr_t OpenFile4Read(const std::string&) override { No(); }
  fslib::file_rstream_ptr_t OpenFile4ReadWithoutWriteShare(const std::string&) override { No(); }
  fslib::file_rstream_ptr_t OpenDisk4Read(const std::string&) override { No(); }
  fslib::file_wstream_ptr_t OpenFile4Write(const std::string&, std::uint64_t) override { No(); }
  fslib::file_wstream_ptr_t CreateNewFile(const std::string&, std::uint64_t, bool) override { No(); }
  void CreateDir(const std::string&) override { No(); }
  bool IsFileExist(const std::string&) override { No(); }
  void DeleteFile(const std::string&) override { No(); }
  bool IsRenameSupported() override { No(); }
  void RenameFile(const std::string&, const std::string&) override { No(); }
  fslib::backup_media_ptr_t GetBackupMedia() override { No(); }
  util::file_info_t GetFileMetadata(const std::string&) override { No(); }
  fslib::metadata_status_t SetFileMetadata(const util::file_info_t&, const std::string&) override { No(); }
  bool TryGetSymLinkInfo(const std::string&, std::string&) override { No(); }
  bool CreateSymLink(const std::string&, const std::string&) override { No(); }
};

class blob_connection_t : public fslib::blobfs::CBlobFsConnnection {
 public:
  blob_connection_t() : CBlobFsConnnection("/nonexistent", "", "") {}
  void OnBlobCreated(const std::string&) override {}
};

const std::vector<std::pair<fs_backend_t, std::string>> kBackends = {
    {fs_backend_t::flr, "flr"}, {fs_backend_t::nfc, "nfc"},         {fs_backend_t::memory, "memory"},
    {fs_backend_t::s3, "s3"},   {fs_backend_t::glacier, "glacier"}, {fs_backend_t::host, "host"},
};

// Every back-end replaced by a tagged stand-in for the test's life.
class PathFactoryRoutingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& [backend, tag] : kBackends) {
      m_saved[backend] = fslib::SetFsBackendMaker(backend, [tag = tag, this](const fslib::fs_operations_params_t& p) {
        lastParams = p;
        return std::make_shared<tagged_fs_t>(tag);
      });
    }
  }
  void TearDown() override {
    for (auto& [backend, maker] : m_saved) fslib::SetFsBackendMaker(backend, maker);
  }

  static std::string Tag(const fslib::fs_operations_ptr_t& fs) {
    if (auto* relative = dynamic_cast<fslib::relative::relative_fs_operations*>(fs.get()))
      return "relative(" + Tag(relative->GetInner()) + ")";
    if (auto* tagged = dynamic_cast<tagged_fs_t*>(fs.get())) return tagged->tag;
    if (dynamic_cast<fslib::blobfs::blobfs_operations_t*>(fs.get())) return "blob";
    return "?";
  }
  static std::string Route(const std::string& path) {
    try {
      return Tag(fslib::GetFsOperations(path, nullptr));
    } catch (const std::exception& e) {
      return std::string("error: ") + e.what();
    }
  }

  fslib::fs_operations_params_t lastParams;

 private:
  std::map<fs_backend_t, fslib::fs_backend_maker_t> m_saved;
};

TEST_F(PathFactoryRoutingTest, PrefixesPickBackEndsWithTheirCaseRules) {
  auto blob = std::make_shared<fslib::blobfs::blobfs_operations_t>(std::make_shared<blob_connection_t>());
  fslib::blobfs::RegisterByPrefix("TDATAFS://", blob);
  fslib::blobfs::RegisterByPrefix("routeblob://", blob);
  const std::vector<std::pair<std::string, std::string>> table = {
      {"FlrFS://x", "flr"},
      {"flrfs://x", "flr"},
      {"tdatafs://x", "error: TapeDataFs not supported."},
      {"tdatafs:\\\\x", "error: TapeDataFs not supported."},
      // Tape-data prefixes compare with exact case; this one is a registered blob prefix.
      {"TDATAFS://x", "blob"},
      {"TdataFs://x", "host"},
      {"nfc://host/x", "nfc"},
      {"NFC://host/x", "nfc"},
      {"nfc:/host/x", "host"},
      {"MemFs://x", "memory"},
      {"memfs://x", "memory"},
      {"MEMFS://x", "memory"},
      {"MemFs:/x", "host"},
      {"routeblob://a/b", "blob"},
      {"ROUTEBLOB://a/b", "host"},
      {"unregistered://a", "host"},
      {"AmazonS3RestApiFs://bucket/x", "s3"},
      {"amazons3restapifs://bucket/x", "s3"},
      {"AmazonGlacierRestApiFs://vault/x", "glacier"},
      {"AMAZONGLACIERRESTAPIFS://vault/x", "glacier"},
      {"/var/backups/a.ksf", "host"},
      {"relative/a.ksf", "host"},
  };
  for (const auto& [path, expected] : table) EXPECT_EQ(Route(path), expected) << path;

  // The blob row hands out the registered object itself; the others are fresh.
  EXPECT_EQ(fslib::GetFsOperations("routeblob://x", nullptr), blob);
  EXPECT_NE(fslib::GetFsOperations("/a", nullptr), fslib::GetFsOperations("/a", nullptr));
  fslib::blobfs::CloseByPrefix("TDATAFS://");
  fslib::blobfs::CloseByPrefix("routeblob://");
  EXPECT_EQ(Route("TDATAFS://x"), "host");
}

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

}  // namespace path_factory_test

namespace path_factory_test {

TEST(PathFactoryDeathTest, UnprefixedPathsFailOnceTheContextRefusesThem) {
  // The switch cannot be cleared again, so it is set in a child process.
  EXPECT_EXIT(
      {
        fslib::SetFsBackendMaker(fs_backend_t::host, [](const fslib::fs_operations_params_t&) {
          return std::make_shared<tagged_fs_t>("host");
        });
        CCommonLibCtx::Instance()->SetPathForPrefix("allowed://", "/srv/allowed");
        CCommonLibCtx::Instance()->DisableNonPrefixPaths();
        bool refused = false;
        try {
          (void)fslib::GetFsOperations("/plain/path", nullptr);
        } catch (const exc::runtime_exc_t& e) {
          refused = std::string(e.what()) == "Non prefix paths are disabled.";
        }
        // A path the table rewrites is still served.
        bool served = false;
        try {
          served = fslib::GetFsOperations("allowed://x", nullptr) != nullptr;
        } catch (const std::exception&) {
        }
        std::exit(refused && served ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace path_factory_test

#include "fs/flr/flrfs_operations.h"
#include "fs/host/hostfs_operations.h"
#include "fs/mem/memfs_operations.h"
#include "fs/mem/memory_slots.h"

namespace path_factory_test {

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
  EXPECT_NE(dynamic_cast<fslib::hostfs::hostfs_operations_t*>(fslib::GetFsOperations(dir / "a", nullptr).get()),
            nullptr);

  // A registered prefix: the relative decorator over the host back-end, reading the mapped file.
  CCommonLibCtx::Instance()->SetPathForPrefix("hostmapped://", dir.path());
  const auto mapped = fslib::GetFsOperations("hostmapped://a", nullptr);
  auto* relative = dynamic_cast<fslib::relative::relative_fs_operations*>(mapped.get());
  ASSERT_NE(relative, nullptr);
  EXPECT_NE(dynamic_cast<fslib::hostfs::hostfs_operations_t*>(relative->GetInner().get()), nullptr);
  EXPECT_EQ(ReadAll(mapped->OpenFile4Read("hostmapped://a")), "content of a");

  // The FLR view maps its mounted paths through the process's rules.
  fslib::GetProcessFLRContext()->AddMappingRule(dir.path(), "/mnt-routing");
  EXPECT_EQ(ReadAll(fslib::GetFsOperations("FlrFS:///mnt-routing/a", nullptr)->OpenFile4Read("FlrFS:///mnt-routing/a")),
            "content of a");
}

}  // namespace path_factory_test
