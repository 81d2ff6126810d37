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
#include "logging/context/common_lib_ctx.h"
#include "tests/fs/path_factory_fixture.h"

// Routing to a registered blob back-end (the Windows build has none), and the
// refusal of unprefixed paths in a child process.
namespace path_factory_test {

class blob_connection_t : public fslib::blobfs::CBlobFsConnnection {
 public:
  blob_connection_t() : CBlobFsConnnection("/nonexistent", "", "") {}
  void OnBlobCreated(const std::string&) override {}
};

std::string RouteWithBlob(const std::string& path) {
  try {
    const auto fs = fslib::GetFsOperations(path, nullptr);
    if (dynamic_cast<fslib::blobfs::blobfs_operations_t*>(fs.get())) return "blob";
    if (auto* tagged = dynamic_cast<tagged_fs_t*>(fs.get())) return tagged->tag;
    return "?";
  } catch (const std::exception& e) {
    return std::string("error: ") + e.what();
  }
}

TEST_F(PathFactoryRoutingTest, PrefixesPickBackEndsWithTheirCaseRules) {
  auto blob = std::make_shared<fslib::blobfs::blobfs_operations_t>(std::make_shared<blob_connection_t>());
  fslib::blobfs::RegisterByPrefix("TDATAFS://", blob);
  fslib::blobfs::RegisterByPrefix("routeblob://", blob);
  fslib::blobfs::RegisterByPrefix("emptyblob://", nullptr);
  const std::vector<std::pair<std::string, std::string>> table = {
      {"FlrFS://x", "flr"},
      {"flrfs://x", "flr"},
      {"tdatafs://x", "error: TapeDataFs not supported."},
      {"tdatafs:\\\\x", "error: TapeDataFs not supported."},
      // Tape-data prefixes compare with exact case; this one is a registered blob prefix.
      {"TDATAFS://x", "blob"},
      {"TdataFs://x", "host"},
      // Only the Windows build refuses tape paths.
      {"TapeFs://x", "host"},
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
      // A prefix registered without an object is no blob path.
      {"emptyblob://a", "host"},
      {"AmazonS3RestApiFs://bucket/x", "s3"},
      {"amazons3restapifs://bucket/x", "s3"},
      {"AmazonGlacierRestApiFs://vault/x", "glacier"},
      {"AMAZONGLACIERRESTAPIFS://vault/x", "glacier"},
      {"/var/backups/a.ksf", "host"},
      {"relative/a.ksf", "host"},
  };
  for (const auto& [path, expected] : table) EXPECT_EQ(RouteWithBlob(path), expected) << path;

  // The blob row hands out the registered object itself; the others are fresh.
  EXPECT_EQ(fslib::GetFsOperations("routeblob://x", nullptr), blob);
  EXPECT_NE(fslib::GetFsOperations("/a", nullptr), fslib::GetFsOperations("/a", nullptr));
  fslib::blobfs::CloseByPrefix("TDATAFS://");
  fslib::blobfs::CloseByPrefix("routeblob://");
  fslib::blobfs::CloseByPrefix("emptyblob://");
  EXPECT_EQ(RouteWithBlob("TDATAFS://x"), "host");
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
