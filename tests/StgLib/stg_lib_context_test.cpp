#include "StgLib/stglib/stg_lib_context.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "StgLib/stglib/shared/block_map_store.h"
#include "StgLib/stglib/shared/stg_size_quota_ctx.h"
#include "StgLib/stglib/stg_global_options.h"
#include "StgLib/stglib/tstg/internal/meta/store/meta_caches_memory_settings.h"
#include "core/util/singleton_manager.h"
#include "io/throttling.h"
#include "logging/options.h"
#include "tests/StgLib/stg_test_support.h"
#include "tests/logging/log_capture.h"
#include "tests/support/exception_text.h"

namespace stglib {
namespace {

// Factories are only stored and handed back here, never called: a distinct pointer per factory
// is all the registry needs to show which one it returns.
std::shared_ptr<IStgFactory> factory_handle(const std::shared_ptr<int>& owner) {
  return std::shared_ptr<IStgFactory>(owner, reinterpret_cast<IStgFactory*>(owner.get()));
}

using stgtest::count_of;

class StgLibContextTest : public stgtest::fresh_context_test_t {};

TEST_F(StgLibContextTest, GetReturnsTheOneContextOfTheProcess) {
  const auto first = CStgLibContext::Get();
  EXPECT_EQ(first, CStgLibContext::Get());
  ASSERT_TRUE(first->GetThrottlingCtx());
  EXPECT_FALSE(first->GetThrottlingCtx()->IsLimited().first);
  EXPECT_FALSE(first->GetPodConnector());
  EXPECT_FALSE(first->IsUnbufferedMode());
  ASSERT_TRUE(first->GetSizeQuotaCtx());
  // The program never enables the quota: charging never waits.
  first->GetSizeQuotaCtx()->Consume(1ull << 40);
  ASSERT_TRUE(first->GetGlobalOptions());
  EXPECT_EQ(first->GetGlobalOptions()->ApplyStorageFormatVersion(12), 12);
  EXPECT_EQ(first->GetBlockMapStore(), shared::CBlockMapStore::Instance());
  EXPECT_FALSE(first->HasInternalPathPermissions());
}

TEST_F(StgLibContextTest, MetaLimitsAreMadeOnceFromTheOptionsAndShared) {
  const auto context = CStgLibContext::Get();
  const auto limits = context->GetMetaLimits();
  ASSERT_TRUE(limits);
  EXPECT_EQ(limits, context->GetMetaLimits());
  const tstg::CStgMetaCachesMemorySettings fromOptions(CAgentOptions::Instance());
  EXPECT_EQ(limits->GetCleanBanksLimit(), fromOptions.GetCleanBanksLimit());
  EXPECT_EQ(limits->GetDirtyBanksLimit(), fromOptions.GetDirtyBanksLimit());
  EXPECT_EQ(limits->GetOverallBanksLimit(), fromOptions.GetOverallBanksLimit());
  EXPECT_EQ(limits->GetDedupIndexLimit(), fromOptions.GetDedupIndexLimit());
  // What one storage's cache switches, every storage sees.
  limits->SetDedupeDisabled(true);
  EXPECT_TRUE(CStgLibContext::Get()->GetMetaLimits()->IsDedupeDisabled());
}

TEST_F(StgLibContextTest, ConcurrentFirstCallsGetOneMetaLimitsObjectStress) {
  const auto context = CStgLibContext::Get();
  constexpr int kThreads = 8;
  std::vector<std::shared_ptr<tstg::CStgMetaCachesMemorySettings>> seen(kThreads);
  {
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) threads.emplace_back([&, i] { seen[i] = context->GetMetaLimits(); });
    for (auto& thread : threads) thread.join();
  }
  for (const auto& limits : seen) EXPECT_EQ(limits, seen.front());
}

TEST_F(StgLibContextTest, InternalPathsAreAllAccessibleUntilPermissionsAreEnabled) {
  const auto context = CStgLibContext::Get();
  context->AllowInternalPath("Backups", true);
  EXPECT_TRUE(context->IsInternalPathAccessible("anything/at/all"));
  EXPECT_TRUE(context->IsInternalPathAccessible("a", "b"));
  context->CheckInternalPathAccess("a/b");

  context->EnableInternalPathPermissions();
  EXPECT_TRUE(context->HasInternalPathPermissions());
  EXPECT_TRUE(context->IsInternalPathAccessible(""));
  EXPECT_FALSE(context->IsInternalPathAccessible("Backups"));
  EXPECT_EQ(testsupport::first_msg_of([&] { context->CheckInternalPathAccess("Backups/VM1"); }),
            "Access to internal storage path [Backups/VM1] is denied");
  EXPECT_EQ(testsupport::first_msg_of([&] { context->CheckInternalPathAccess("Backups", "VM1"); }),
            "Access to internal storage path [Backups/VM1] is denied");

  context->AllowInternalPath("Backups/VM1", true);
  context->EnableInternalPathPermissions();
  EXPECT_TRUE(context->IsInternalPathAccessible("backups/vm1/disk"));
  EXPECT_TRUE(context->IsInternalPathAccessible("Backups/VM1", "disk"));
  EXPECT_TRUE(context->IsInternalPathAccessible("", "Backups/VM1"));
  context->CheckInternalPathAccess("Backups\\VM1", "disk");
  EXPECT_EQ(testsupport::first_msg_of([&] { context->CheckInternalPathAccess("x/..", ".."); }),
            "Malformed internal storage path: [x/../..]");
}

TEST_F(StgLibContextTest, GetFailsWhileTheSingletonManagerIsDown) {
  util::CSingletonManager::Dispose();
  const std::string text = testsupport::what_of([] { CStgLibContext::Get(); });
  util::CSingletonManager::Init();
  EXPECT_NE(text.find("Singleton manager is not initialized"), std::string::npos) << text;
  EXPECT_NE(text.find("Failed to get singleton. Type: ["), std::string::npos) << text;
}

TEST_F(StgLibContextTest, FactoriesAreFoundByTheExactPlatformWord) {
  log_capture_t log;
  const auto context = CStgLibContext::Get();
  EXPECT_EQ(testsupport::first_msg_of([&] { context->GetFactory("HostFS"); }),
            "StgLib context doesn't contain factory with prefix HostFS");

  const auto first = std::make_shared<int>(1);
  const auto second = std::make_shared<int>(2);
  context->AddFactory("HostFS", factory_handle(first));
  EXPECT_EQ(context->GetFactory("HostFS"), factory_handle(first));
  context->AddFactory("HostFS", factory_handle(second));
  EXPECT_EQ(context->GetFactory("HostFS"), factory_handle(second));
  EXPECT_EQ(count_of(log.text(), "Add HostFS to the factories map."), 2u);

  EXPECT_EQ(testsupport::first_msg_of([&] { context->GetFactory("hostfs"); }),
            "StgLib context doesn't contain factory with prefix hostfs");
  EXPECT_EQ(testsupport::first_msg_of([&] { context->GetFactory("HostFS "); }),
            "StgLib context doesn't contain factory with prefix HostFS ");
}

TEST_F(StgLibContextTest, HandlerAndMultiplexorNeedInit) {
  const auto context = CStgLibContext::Get();
  EXPECT_EQ(testsupport::first_msg_of([&] { context->GetCoreObject(); }), "StgLib context is not initialized.");
  EXPECT_EQ(testsupport::first_msg_of([&] { context->GetCoutMultiplexor(); }), "StgLib context is not initialized.");
  context->Init(nullptr, nullptr, nullptr);
  EXPECT_FALSE(context->GetCoreObject());
  EXPECT_FALSE(context->GetCoutMultiplexor());
}

TEST_F(StgLibContextTest, SizeTrackedStoragesKeepTheirFirstIndexAndValue) {
  const auto context = CStgLibContext::Get();
  std::int32_t value = -1;
  std::uint32_t index = 99;
  EXPECT_FALSE(context->FindSizeTrackedStg("/data/a.ksf", value, index));
  EXPECT_EQ(value, -1);
  EXPECT_EQ(index, 99u);

  EXPECT_EQ(context->RegisterSizeTrackedStg("/data/a.ksf", 10), 0u);
  EXPECT_EQ(context->RegisterSizeTrackedStg("/data/b.ksf", 20), 1u);
  // The same storage, written another way.
  EXPECT_EQ(context->RegisterSizeTrackedStg("HostFS:///DATA/A.ksf", 30), 0u);
  ASSERT_TRUE(context->FindSizeTrackedStg("hostfs:///data/a.ksf", value, index));
  EXPECT_EQ(value, 10);
  EXPECT_EQ(index, 0u);
  ASSERT_TRUE(context->FindSizeTrackedStg("/data/b.ksf", value, index));
  EXPECT_EQ(value, 20);
  EXPECT_EQ(index, 1u);
}

TEST_F(StgLibContextTest, ArchiveStoragePathsByArchiveId) {
  const auto context = CStgLibContext::Get();
  const util::guid_t archive = util::guid_t::create_new();
  std::vector<CStgPath> paths{CStgPath("/untouched")};
  EXPECT_FALSE(context->GetArchStgPaths(archive, paths));
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_FALSE(context->FindArchBackupReader(archive));

  context->SetArchStgPaths(archive, {CStgPath("/a.ksf"), CStgPath("/b.ksf")});
  context->SetArchStgPaths(archive, {CStgPath("/c.ksf")});
  ASSERT_TRUE(context->GetArchStgPaths(archive, paths));
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_EQ(paths[0].GetPath(), "/c.ksf");
}

TEST_F(StgLibContextTest, GlobalStorageRootTextWithoutAPlatformIsAHostFolder) {
  const auto context = CStgLibContext::Get();
  context->SetGlobalStorageRoot("/backups/root");
  EXPECT_EQ(CStgPath("RelativePath://job/a.ksf").ToEffectiveString(), "HostFS:///backups/root/job/a.ksf");
  context->SetGlobalStorageRoot("nfs41://filer/share");
  EXPECT_EQ(CStgPath("RelativePath://job/a.ksf").ToEffectiveString(), "nfs41://filer/share/job/a.ksf");
  EXPECT_EQ(testsupport::first_msg_of([&] { context->SetGlobalStorageRoot("RelativePath://x"); }),
            "Unable to set relative path protocol as global root.");
}

}  // namespace
}  // namespace stglib

namespace stglib {
namespace {

// A process that ends without disposing the singleton manager releases the context among its
// statics; the quota inside must not reach for stop events that are already gone.
TEST(StgLibContextDeathTest, AContextLeftToTheExitOfTheProcessIsReleasedCleanly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        CStgLibContext::Get()->GetSizeQuotaCtx()->Enable();
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace stglib
