// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/stg_lib_context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "StgLib/stglib/cache/stgs_cache.h"
#include "StgLib/stglib/remote_extent_connector.h"
#include "StgLib/stglib/runtime_objects.h"
#include "StgLib/stglib/shared/cloud/block_map_store.h"
#include "StgLib/stglib/shared/extfs/ext_fs.h"
#include "StgLib/stglib/shared/stgfile/stg_size_quota_ctx.h"
#include "StgLib/stglib/stg_global_options.h"
#include "StgLib/stglib/stg_item_path.h"
#include "StgLib/stglib/stg_open_routines.h"
#include "StgLib/stglib/tstg/internal/meta/bankcache/meta_caches_memory_settings.h"
#include "core/exc/exceptions.h"
#include "core/log/log_file.h"
#include "core/util/singleton_manager.h"
#include "fs/extent_path.h"
#include "io/throttling.h"
#include "logging/channels.h"
#include "logging/log.h"
#include "logging/options/options.h"
#include "logging/trace.h"
#include "tests/StgLib/stg_registry_test_support.h"
#include "tests/StgLib/stg_test_support.h"
#include "tests/logging/log_capture.h"
#include "tests/support/exception_text.h"

namespace stglib {
namespace {

// Factories are only stored and handed back here, never called: a distinct pointer per factory
// is all the registry needs to show which one it returns.
std::shared_ptr<IStgFactory> factory_handle(const std::shared_ptr<int>& owner) {
  // Uses the aliasing constructor: the handle shares the owner's count but points at its int.
  // Handles made from one owner compare equal, and when the last reference goes the int is freed
  // without any factory destructor running. The pointer must not be dereferenced as a factory.
  return std::shared_ptr<IStgFactory>(owner, reinterpret_cast<IStgFactory*>(owner.get()));
}

using stgtest::count_of;

class StgLibContextTest : public stgtest::fresh_context_test_t {};

TEST_F(StgLibContextTest, GetReturnsTheOneContextOfTheProcess) {
  // This pointer is compared with a second Get and then used to look at the state a context has
  // before Init.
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
  // Getting 12 back unchanged shows that a new context carries no version override.
  EXPECT_EQ(first->GetGlobalOptions()->ApplyStorageFormatVersion(12), 12u);
  // The context hands out the process-wide store and does not make one of its own.
  EXPECT_EQ(first->GetBlockMapStore(), shared::CBlockMapStore::Instance());
  EXPECT_FALSE(first->HasInternalPathPermissions());
}

TEST_F(StgLibContextTest, MetaLimitsAreMadeOnceFromTheOptionsAndShared) {
  const auto context = CStgLibContext::Get();
  const auto limits = context->GetMetaLimits();
  ASSERT_TRUE(limits);
  EXPECT_EQ(limits, context->GetMetaLimits());
  // A second settings object made straight from the same options gives the expected limits, so the
  // test holds whatever those options are.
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
  // Sized before the threads start. Each thread writes its own slot and the vector does not grow,
  // so no lock is needed around it.
  std::vector<std::shared_ptr<tstg::CStgMetaCachesMemorySettings>> seen(kThreads);
  {
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) threads.emplace_back([&, i] { seen[i] = context->GetMetaLimits(); });
    // The slots may be read once the joins are done; before that a thread could still be writing.
    for (auto& thread : threads) thread.join();
  }
  for (const auto& limits : seen) EXPECT_EQ(limits, seen.front());
}

// The makers are process-wide: whatever a test installs, the start-up's makers come back after it.
class StgLibContextMakersTest : public StgLibContextTest {
 protected:
  // The start-up makers are put back before the base tear-down, also when a test body stopped
  // early at a failed ASSERT.
  void TearDown() override {
    InstallRuntimeObjects();
    StgLibContextTest::TearDown();
  }
};

TEST_F(StgLibContextMakersTest, WithoutMakersTheCacheAndLimitsFailClearlyInsteadOfBeingEmpty) {
  // Installing null uninstalls. A context can still be obtained without makers; they are missed
  // when the cache or the limits are asked for.
  CStgLibContext::InstallStgsCacheMaker(nullptr);
  CStgLibContext::InstallMetaLimitsMaker(nullptr);
  const auto context = CStgLibContext::Get();
  EXPECT_EQ(testsupport::first_msg_of([&] { context->GetStgsCache(); }), "No storages cache maker is installed.");
  // Clearing needs a maker as well, because it makes the replacement cache right away and does not
  // wait for the next request.
  EXPECT_EQ(testsupport::first_msg_of([&] { context->ClearStgsCache(); }), "No storages cache maker is installed.");
  EXPECT_EQ(testsupport::first_msg_of([&] { context->GetMetaLimits(); }),
            "No metadata cache limits maker is installed.");
}

TEST_F(StgLibContextMakersTest, AContextMadeBeforeTheInstallHandsOutWhatTheInstalledMakersMake) {
  CStgLibContext::InstallStgsCacheMaker(nullptr);
  CStgLibContext::InstallMetaLimitsMaker(nullptr);
  // Taken while no maker is installed. That it works further down shows that the makers are looked
  // up at the time of use, not stored when the context is made.
  const auto context = CStgLibContext::Get();

  // Collects each cache the maker produces, so both the number made and the identity can be
  // checked. The lambda refers to this local, so the maker must be replaced before the local is
  // gone; the null install at the end of the body does that.
  std::vector<std::shared_ptr<cache::CStgsCache>> made;
  CStgLibContext::InstallStgsCacheMaker([&made] {
    made.push_back(std::make_shared<cache::CStgsCache>());
    return made.back();
  });
  const auto limits = std::make_shared<tstg::CStgMetaCachesMemorySettings>();
  int limitsMade = 0;
  CStgLibContext::InstallMetaLimitsMaker([&] {
    ++limitsMade;
    return limits;
  });

  const auto cache = context->GetStgsCache();
  // The first request makes one cache, and the repeated request below returns it without making
  // another.
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(cache, made[0]);
  EXPECT_EQ(context->GetStgsCache(), cache);
  context->ClearStgsCache();
  // The count is 2 before the cache is asked for again, so the clear itself made the new one.
  ASSERT_EQ(made.size(), 2u);
  EXPECT_EQ(context->GetStgsCache(), made[1]);

  EXPECT_EQ(context->GetMetaLimits(), limits);
  EXPECT_EQ(context->GetMetaLimits(), limits);
  // The limits were requested twice, but the maker ran once and its result was kept.
  EXPECT_EQ(limitsMade, 1);

  // Uninstalling takes nothing back from a context that has made them.
  CStgLibContext::InstallStgsCacheMaker(nullptr);
  CStgLibContext::InstallMetaLimitsMaker(nullptr);
  EXPECT_EQ(context->GetStgsCache(), made[1]);
  EXPECT_EQ(context->GetMetaLimits(), limits);
}

// Makers are swapped in one thread while four others clear and fetch. The test looks for a fetch
// that comes back empty in the middle of a swap.
TEST_F(StgLibContextMakersTest, MakersAreReplacedWhileContextsMakeCachesStress) {
  const auto context = CStgLibContext::Get();
  std::atomic<bool> stop{false};
  std::atomic<int> empty{0};
  std::vector<std::thread> users;
  for (int t = 0; t < 4; ++t) {
    users.emplace_back([&] {
      while (!stop.load()) {
        context->ClearStgsCache();
        // Another thread may clear between the two calls, so which cache comes back is open. The
        // check is just that there is one.
        if (!context->GetStgsCache()) ++empty;
      }
    });
  }
  // The rounds switch between two ways of installing a maker, and no round passes null. Without a
  // maker the calls in the threads would throw, and an exception leaving a thread function ends
  // the process.
  for (int round = 0; round < 3000; ++round) {
    if (round % 2 == 0)
      CStgLibContext::InstallStgsCacheMaker([] { return std::make_shared<cache::CStgsCache>(); });
    else
      cache::InstallStgsCacheMaker();
  }
  // Has to come before the joins, since the threads loop until they see it.
  stop.store(true);
  for (auto& user : users) user.join();
  EXPECT_EQ(empty.load(), 0);
}

TEST_F(StgLibContextTest, InternalPathsAreAllAccessibleUntilPermissionsAreEnabled) {
  const auto context = CStgLibContext::Get();
  // Given before permissions are enabled, this has no lasting effect: after the enabling below,
  // "Backups" is refused. Paths have to be allowed after that call.
  context->AllowInternalPath("Backups", true);
  EXPECT_TRUE(context->IsInternalPathAccessible("anything/at/all"));
  EXPECT_TRUE(context->IsInternalPathAccessible("a", "b"));
  context->CheckInternalPathAccess("a/b");

  context->EnableInternalPathPermissions();
  EXPECT_TRUE(context->HasInternalPathPermissions());
  // The empty path stays accessible even when no path has been allowed yet.
  EXPECT_TRUE(context->IsInternalPathAccessible(""));
  EXPECT_FALSE(context->IsInternalPathAccessible("Backups"));
  EXPECT_EQ(testsupport::first_msg_of([&] { context->CheckInternalPathAccess("Backups/VM1"); }),
            "Access to internal storage path [Backups/VM1] is denied");
  // The two-part form joins its parts with a slash and then answers like the one-part form, down
  // to the message.
  EXPECT_EQ(testsupport::first_msg_of([&] { context->CheckInternalPathAccess("Backups", "VM1"); }),
            "Access to internal storage path [Backups/VM1] is denied");

  context->AllowInternalPath("Backups/VM1", true);
  // Enabling a second time keeps the path allowed just before; the list does not start afresh.
  context->EnableInternalPathPermissions();
  // Allowing a folder covers what lies below it, and case is ignored.
  EXPECT_TRUE(context->IsInternalPathAccessible("backups/vm1/disk"));
  EXPECT_TRUE(context->IsInternalPathAccessible("Backups/VM1", "disk"));
  // An empty first part adds nothing to the joined path, so this is the same as asking for
  // "Backups/VM1" alone.
  EXPECT_TRUE(context->IsInternalPathAccessible("", "Backups/VM1"));
  // A backslash separates folders just as a slash does.
  context->CheckInternalPathAccess("Backups\\VM1", "disk");
  // Followed step by step, "x/../.." would climb above the root. It is reported as malformed, not
  // as denied, and the message shows the joined text unresolved.
  EXPECT_EQ(testsupport::first_msg_of([&] { context->CheckInternalPathAccess("x/..", ".."); }),
            "Malformed internal storage path: [x/../..]");
}

TEST_F(StgLibContextTest, GetFailsWhileTheSingletonManagerIsDown) {
  util::CSingletonManager::Dispose();
  // The exception is caught and turned into text, so the Init on the next line runs in any case.
  // The expectations follow it, which leaves the manager up for the tear-down and later tests.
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
  // A new handle made from the same owner points at the same int and so compares equal to the
  // registered one.
  EXPECT_EQ(context->GetFactory("HostFS"), factory_handle(first));
  // Registering a word again replaces the factory without an error, and the log gets a line for
  // each registration, hence the count of 2.
  context->AddFactory("HostFS", factory_handle(second));
  EXPECT_EQ(context->GetFactory("HostFS"), factory_handle(second));
  EXPECT_EQ(count_of(log.text(), "Add HostFS to the factories map."), 2u);

  EXPECT_EQ(testsupport::first_msg_of([&] { context->GetFactory("hostfs"); }),
            "StgLib context doesn't contain factory with prefix hostfs");
  // Nothing is trimmed either: a trailing blank makes it another word, and the message repeats it
  // as given.
  EXPECT_EQ(testsupport::first_msg_of([&] { context->GetFactory("HostFS "); }),
            "StgLib context doesn't contain factory with prefix HostFS ");
}

TEST_F(StgLibContextTest, HandlerAndMultiplexorNeedInit) {
  const auto context = CStgLibContext::Get();
  EXPECT_EQ(testsupport::first_msg_of([&] { context->GetCoreObject(); }), "StgLib context is not initialized.");
  EXPECT_EQ(testsupport::first_msg_of([&] { context->GetCoutMultiplexor(); }), "StgLib context is not initialized.");
  // Three nulls still count as an initialization. After it the getters return empty pointers where
  // they threw before, so callers must be ready for null.
  context->Init(nullptr, nullptr, nullptr);
  EXPECT_FALSE(context->GetCoreObject());
  EXPECT_FALSE(context->GetCoutMultiplexor());
}

// Serves nothing; only its address matters to the test below.
class idle_ext_file_handler_t : public shared::IExtFileHandler {
 public:
  bool CanHandle(const shared::CExtFibIdentity&) override { return false; }
  bool IsFileExist(const std::string&, const shared::CExtFibIdentity&) override { return false; }
  std::shared_ptr<io::disk::disk_t> OpenExisting(const std::string&, const shared::CExtFibIdentity&, bool) override {
    return nullptr;
  }
  std::shared_ptr<io::disk::disk_t> CreateNew(const std::string&, const shared::CExtFibIdentity&,
                                              std::uint64_t) override {
    return nullptr;
  }
  void Delete(const std::string&, const shared::CExtFibIdentity&) override {}
};

// Storage paths and host external file systems lie below the context and see what its Init was
// given through the installed connector and handler, for as long as that context lives.
TEST_F(StgLibContextTest, InitInstallsHandlerAndConnectorForTheCodeBelowUntilTheContextGoes) {
  constexpr char kNotInitialized[] = "StgLib context is not initialized.";
  // The two differ while nothing is installed: the connector comes back empty, whereas asking for
  // the handler throws.
  EXPECT_FALSE(InstalledRemoteExtentConnector());
  EXPECT_EQ(testsupport::first_msg_of([] { shared::InstalledExtFileHandler(); }), kNotInitialized);

  const auto handler = std::make_shared<idle_ext_file_handler_t>();
  const auto connector = std::make_shared<stgtest::local_extent_connector_t>(util::guid_t::create_new());
  // The context pointer is a temporary here. The manager keeps the context alive, so what Init
  // installed remains afterwards.
  CStgLibContext::Get()->Init(handler, connector, nullptr);
  EXPECT_EQ(InstalledRemoteExtentConnector(), connector);
  EXPECT_EQ(shared::InstalledExtFileHandler(), handler);

  // An empty handler is installed too: asking no longer fails.
  CStgLibContext::Get()->Init(nullptr, nullptr, nullptr);
  EXPECT_FALSE(InstalledRemoteExtentConnector());
  EXPECT_FALSE(shared::InstalledExtFileHandler());

  // Installed once more, so that the disposal below has something to take away.
  CStgLibContext::Get()->Init(handler, connector, nullptr);
  // Disposing the manager destroys the context, and both installed objects go with it. The manager
  // comes back up with no context, so the next Get makes one that has not been initialized.
  util::CSingletonManager::Dispose();
  util::CSingletonManager::Init();
  EXPECT_FALSE(InstalledRemoteExtentConnector());
  EXPECT_EQ(testsupport::first_msg_of([] { shared::InstalledExtFileHandler(); }), kNotInitialized);
  EXPECT_FALSE(CStgLibContext::Get()->IsInitialized());
}

// Storage paths on any thread consult the connector and the handler while start-up or a new
// context replaces them.
TEST_F(StgLibContextTest, InstalledHandlerAndConnectorAreReadWhileTheyAreReplacedStress) {
  const util::guid_t extentId = util::guid_t::create_new();
  // Two handlers take turns, so a reader can tell a proper pointer, whichever it is, from one that
  // was never installed.
  const auto handlers = std::vector<std::shared_ptr<shared::IExtFileHandler>>{
      std::make_shared<idle_ext_file_handler_t>(), std::make_shared<idle_ext_file_handler_t>()};
  const auto local = std::make_shared<stgtest::local_extent_connector_t>(extentId);
  const auto other = std::make_shared<stgtest::local_extent_connector_t>(util::guid_t::create_new());
  // Lies on the extent that the first connector calls local, so IsLocal depends on which connector
  // is installed at the moment of the call.
  const CStgPath remote("HostFS", "/data/a.ksf", fslib::extent_location_t(extentId, util::guid_t()));

  std::atomic<bool> stop{false};
  // Counts pointers that are neither empty nor one of the known objects, which is what a torn read
  // would give.
  std::atomic<int> strangers{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        // Either answer may be right at any moment; what counts is that the read is safe.
        (void)remote.IsLocal();
        // One copy is taken and used for all the comparisons. Reading again for each would mix
        // answers from different moments.
        const auto connector = InstalledRemoteExtentConnector();
        if (connector && connector != local && connector != other) ++strangers;
        try {
          const auto handler = shared::InstalledExtFileHandler();
          if (handler && handler != handlers[0] && handler != handlers[1]) ++strangers;
        } catch (const exc::runtime_exc_t&) {
          // Between an uninstall and the next install.
        }
      }
    });
  }
  for (int round = 0; round < 3000; ++round) {
    shared::InstallExtFileHandler(handlers[round % 2]);
    InstallRemoteExtentConnector(round % 2 == 0 ? std::shared_ptr<IRemoteExtentConnector>(local) : other);
    // Each third round ends with nothing installed, so the readers also meet the empty connector
    // and the exception from the handler.
    if (round % 3 == 0) {
      shared::UninstallExtFileHandler();
      InstallRemoteExtentConnector(nullptr);
    }
  }
  stop.store(true);
  for (auto& reader : readers) reader.join();
  // The readers have been joined, so from here the state is fixed. The path is not local without a
  // connector and becomes local once the matching one is installed.
  shared::UninstallExtFileHandler();
  InstallRemoteExtentConnector(nullptr);
  EXPECT_EQ(strangers.load(), 0);
  EXPECT_FALSE(remote.IsLocal());
  InstallRemoteExtentConnector(local);
  EXPECT_TRUE(remote.IsLocal());
  // The connector is process-wide, so it is taken out again for the tests that follow.
  InstallRemoteExtentConnector(nullptr);
}

TEST_F(StgLibContextTest, SizeTrackedStoragesKeepTheirFirstIndexAndValue) {
  const auto context = CStgLibContext::Get();
  // The odd start values show that a failed search leaves both outputs untouched.
  std::int32_t value = -1;
  std::uint32_t index = 99;
  EXPECT_FALSE(context->FindSizeTrackedStg("/data/a.ksf", value, index));
  EXPECT_EQ(value, -1);
  EXPECT_EQ(index, 99u);

  // The returned index counts storages from 0 in the order of their first registration.
  EXPECT_EQ(context->RegisterSizeTrackedStg("/data/a.ksf", 10), 0u);
  EXPECT_EQ(context->RegisterSizeTrackedStg("/data/b.ksf", 20), 1u);
  // The same storage, written another way.
  EXPECT_EQ(context->RegisterSizeTrackedStg("hostfs:///data/a.ksf", 30), 0u);
  // Host paths tell case apart: another file.
  EXPECT_EQ(context->RegisterSizeTrackedStg("/DATA/A.ksf", 40), 2u);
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
  // The vector starts with an entry, so that a miss can be seen to leave it alone and a hit to
  // replace it.
  std::vector<CStgPath> paths{CStgPath("/untouched")};
  EXPECT_FALSE(context->GetArchStgPaths(archive, paths));
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_FALSE(context->FindArchBackupReader(archive));

  context->SetArchStgPaths(archive, {CStgPath("/a.ksf"), CStgPath("/b.ksf")});
  // The second call replaces the list of the first and does not add to it: one path is left,
  // "/c.ksf".
  context->SetArchStgPaths(archive, {CStgPath("/c.ksf")});
  ASSERT_TRUE(context->GetArchStgPaths(archive, paths));
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_EQ(paths[0].GetPath(), "/c.ksf");
}

TEST_F(StgLibContextTest, GlobalStorageRootTextWithoutAPlatformIsAHostFolder) {
  const auto context = CStgLibContext::Get();
  context->SetGlobalStorageRoot("/backups/root");
  // The relative path is joined to the root when its effective text is asked for, with the host
  // platform filled in because the root named none.
  EXPECT_EQ(CStgPath("RelativePath://job/a.ksf").ToEffectiveString(), "HostFS:///backups/root/job/a.ksf");
  // A root that names a platform keeps it, and the new root applies to paths resolved from now on.
  context->SetGlobalStorageRoot("nfs41://filer/share");
  EXPECT_EQ(CStgPath("RelativePath://job/a.ksf").ToEffectiveString(), "nfs41://filer/share/job/a.ksf");
  // A relative root would itself need a root to be resolved against, so it is refused.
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
  // In this style the child process runs the test from its start and does not carry on from a bare
  // fork, which matters in a program with threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The statement runs in the child. std::exit destroys the statics, which is the moment under
  // test, and exit code 0 shows that the release got through. The quota is enabled first because a
  // new context has it off.
  EXPECT_EXIT(
      {
        CStgLibContext::Get()->GetSizeQuotaCtx()->Enable();
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
}

// Appends every record to a file at once, so that what a process logs while it exits survives it.
class append_log_file_t : public logging::receiver::log_file_t {
 public:
  // Opened for appending and created if it is missing, so records go behind whatever the file
  // already holds.
  explicit append_log_file_t(const std::string& path)
      : m_fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644)) {}
  // Writes straight to the descriptor, with no buffer that an exiting process might fail to flush.
  // A failed write aborts, which the parent sees as a wrong exit status.
  void write(const std::string& text) override {
    if (::write(m_fd, text.data(), text.size()) < 0) std::abort();
  }
  std::string get_path() const override { return std::string(); }
  std::string get_line_end() const override { return "\n"; }
  std::uint64_t get_size() const override { return 0; }
  void compress_into(const std::shared_ptr<util::zip_writer_t>&) override {}

 private:
  // Stays open until the process ends, since records can arrive as late as the destruction of
  // statics.
  int m_fd;
};

// Logs in a trace scope when it goes, as a storage does when it closes.
class closing_stg_t : public stgregtest::recording_stg_t {
 public:
  // Writes from the destructor, so the line appears when the last reference goes, whoever holds
  // it.
  ~closing_stg_t() override {
    logging::trace_t trace(logging::channels::stg(), "Closing the cached storage at exit.");
    trace.finish_ok();
  }
};

// The context's storages cache holds its storages until the context goes, which, when the process
// ends without disposing the singleton manager, is among the statics: after the log, its channels
// and the thread records that were made later than the manager. Their closes still log.
TEST(StgLibContextDeathTest, StoragesCachedByTheContextCloseCleanlyAtExit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child runs this body again from the start: it finds the log through its parent's id.
  const auto logOf = [](pid_t testProcess) {
    // The parent passes its own process id and the child its parent's, so both arrive at the same
    // file name.
    return (std::filesystem::temp_directory_path() / ("extract-exit-" + std::to_string(testProcess) + ".log")).string();
  };
  const std::string logPath = logOf(getpid());
  // Removes what an earlier run may have left. In the child the name is built from the child's own
  // id, so running this line there does not delete the file the parent will read.
  std::remove(logPath.c_str());
  // The child runs these lines too, so it has a folder and a storage file of its own.
  testsupport::temp_dir_t dir;
  const std::string storagePath = dir / "Job.ksf";
  testsupport::write_file(storagePath, stgregtest::legacy_storage_image());
  // The receiver goes in first, so that all later records reach the file. The inner block then
  // leaves two storages in the context's cache and drops the local pointer, after which the exit
  // of the process releases the context and the cached storages with it.
  EXPECT_EXIT(
      {
        logging::get_process_log()->set_receiver(std::make_shared<append_log_file_t>(logOf(getppid())));
        {
          // Scoped: exit() unwinds nothing, so no local may keep the context.
          const auto context = CStgLibContext::Get();
          context->AddFactory(CStgPath::kHostFsPlatform, stgregtest::make_host_factory());
          // A legacy storage, opened through the cache as a restore opens it, and one that logs.
          OpenStorageForRead(CStgItemPath(CStgPath(storagePath), ""), context->GetStgsCache(),
                             std::make_shared<io::CRepositoryThrottlingCtx>());
          context->GetStgsCache()->AddStorage(CStgPath("/closing.ksf"),
                                              cache::SCachedStg{std::make_shared<closing_stg_t>(), nullptr});
        }
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
  const std::string text = testsupport::read_file(logPath);
  // Deleted before the expectations, so a failing run leaves no log behind; the text is printed
  // with the failure.
  std::remove(logPath.c_str());
  // Shows that the receiver was at work while the process still ran normally. The next check is
  // about the line written during the exit.
  EXPECT_NE(text.find("Opening KolvaFS storage."), std::string::npos) << text;
  EXPECT_NE(text.find("stg| Closing the cached storage at exit. ok."), std::string::npos) << text;
}

TEST_F(StgLibContextTest, ClearStgsCacheStartsAnEmptyCacheAndLetsTheOldOneGoWithItsLastHolder) {
  const auto context = CStgLibContext::Get();
  // Holding this pointer keeps the first cache alive past the clear; it is given up further down.
  auto old = context->GetStgsCache();
  ASSERT_TRUE(old);
  EXPECT_EQ(context->GetStgsCache(), old);
  // The test keeps its own reference, so the use count can be read after the cache is gone.
  const auto stored = std::make_shared<stgregtest::recording_stg_t>();
  old->AddStorage(CStgPath("/a.ksf"), cache::SCachedStg{stored, nullptr});

  log_capture_t log;
  context->ClearStgsCache();
  EXPECT_NE(log.text().find("Clearing storages cache."), std::string::npos);
  const auto fresh = context->GetStgsCache();
  EXPECT_NE(fresh, old);
  EXPECT_EQ(fresh->GetSize(), 0u);
  // The clear swaps in a new cache and does not empty the old one, so whoever still works with the
  // old one keeps its entries.
  EXPECT_EQ(old->GetSize(), 1u);
  old.reset();
  // One reference is left, the test's own: the cache let go of the storage together with its last
  // holder. No explicit close was recorded on the way.
  EXPECT_EQ(stored.use_count(), 1);
  EXPECT_EQ(stored->closes, 0);
}

TEST_F(StgLibContextTest, CachesAreTakenWhileTheyAreClearedStress) {
  const auto context = CStgLibContext::Get();
  std::atomic<bool> stop{false};
  std::vector<std::thread> users;
  for (int t = 0; t < 4; ++t) {
    // The thread number is captured by value because the loop variable changes while the threads
    // run.
    users.emplace_back([&, t] {
      int round = 0;
      while (!stop.load()) {
        const auto cache = context->GetStgsCache();
        // A failed ASSERT leaves just this lambda, so the thread ends while the others go on.
        ASSERT_TRUE(cache);
        // Each thread works on a cache only it uses: a cache is one thread's at a time.
        cache::CStgsCache own(cache->GetConnectionsCache());
        // The names repeat after eight rounds, "/t0/0.ksf" to "/t0/7.ksf" for the first thread.
        // With a new cache in each round, no path is added twice to the same one.
        own.AddStorage(CStgPath("/t" + std::to_string(t) + "/" + std::to_string(round++ % 8) + ".ksf"),
                       cache::SCachedStg{std::make_shared<stgregtest::recording_stg_t>(), nullptr});
      }
    });
  }
  for (int i = 0; i < 2000; ++i) context->ClearStgsCache();
  stop.store(true);
  for (auto& user : users) user.join();
  // The threads added storages to their own caches alone, so the context's cache must still be
  // empty.
  EXPECT_EQ(context->GetStgsCache()->GetSize(), 0u);
}

}  // namespace
}  // namespace stglib
