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
