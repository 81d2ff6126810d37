// SPDX-License-Identifier: GPL-3.0-or-later
#include "logging/common_lib_ctx.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/exc/exceptions.h"
#include "logging/cout_multiplexor.h"
#include "tests/logging/log_test_support.h"

namespace {

std::string What(const std::exception& e) { return e.what(); }

// The calling thread's unrestricted mark, switched by the tests.
std::atomic<bool> g_unrestricted{false};
bool QueryUnrestricted() { return g_unrestricted.load(); }

class RuntimeContext : public ::testing::Test {
 protected:
  void SetUp() override { m_previous = logging::set_unrestricted_thread_query(&QueryUnrestricted); }
  void TearDown() override {
    logging::set_unrestricted_thread_query(m_previous);
    g_unrestricted = false;
  }
  CCommonLibCtx m_ctx;
  logging::unrestricted_thread_query_t m_previous = nullptr;
};

// Outcome of one path: what ResolvePath returns (or "!" + the error text)
// and what IsPathAllowed answers.
struct path_row_t {
  const char* path;
  bool restricted;
  const char* resolved;
  bool allowed;
};

TEST_F(RuntimeContext, ResolvePathAndIsPathAllowedTable) {
  logtest::process_log_capture_t log;
  m_ctx.AddDummyPrefix(L"/data/f1");
  m_ctx.SetPathForPrefix("MemFs://a", "/tmp/m");
  m_ctx.EnableRestrictedMode();
  const path_row_t rows[] = {
      // Unrestricted threads reach everything; nothing is refused.
      {"/etc/hosts", false, "/etc/hosts", true},
      {"/data/f1/../f2", false, "/data/f1/../f2", true},
      // Restricted: below a registered target, by whole components.
      {"/data/f1", true, "/data/f1", true},
      {"/data/f1/x", true, "/data/f1/x", true},
      {"/DATA/F1/x", true, "/DATA/F1/x", true},
      {"/data/f10", true, "![/data/f10] is not a relative path.", false},
      {"/data/f1x/y", true, "![/data/f1x/y] is not a relative path.", false},
      // Prefixes match without regard to case and join the remainder.
      {"memfs://a/b", true, "/tmp/m/b", true},
      {"/tmp/m/b", true, "/tmp/m/b", true},
      {"MemFs://a", true, "/tmp/m", true},
      {"MemFs://other/x", true, "MemFs://other/x", true},
      {"/etc/hosts", true, "![/etc/hosts] is not a relative path.", false},
      // ".." is a parent step wherever it stands.
      {"/data/f1/../f2", true, "!Thread in restricted mode cannot support ../ paths: /data/f1/../f2", false},
      {"/data/f1/..", true, "!Thread in restricted mode cannot support ../ paths: /data/f1/..", false},
      {"../data/f1", true, "!Thread in restricted mode cannot support ../ paths: ../data/f1", false},
      {"/data/f1\\..\\f2", true, "!Thread in restricted mode cannot support ../ paths: /data/f1\\..\\f2", false},
      {"/data/f1/..x", true, "/data/f1/..x", true},
  };
  for (const path_row_t& row : rows) {
    SCOPED_TRACE(std::string(row.path) + (row.restricted ? " (restricted)" : ""));
    g_unrestricted = !row.restricted;
    EXPECT_EQ(m_ctx.IsRestrictedThread(), row.restricted);
    const std::string expected = row.resolved;
    try {
      const std::string resolved = m_ctx.ResolvePath(row.path);
      EXPECT_EQ(resolved, expected);
    } catch (const exc::runtime_exc_t& e) {
      ASSERT_EQ(expected.front(), '!') << What(e);
      EXPECT_EQ(What(e), expected.substr(1));
    }
    EXPECT_EQ(m_ctx.IsPathAllowed(row.path), row.allowed);
  }
  EXPECT_NE(log.text().find("Setting path [/data/f1] for prefix [dummy://{"), std::string::npos);
  EXPECT_NE(log.text().find("Setting path [/tmp/m] for prefix [MemFs://a]."), std::string::npos);
}

// A path held twice is registered once, and it is reachable from a
// restricted thread exactly while a holder lives.
TEST_F(RuntimeContext, AHeldDummyPrefixIsRegisteredOncePerPathAndGoesWithItsLastHolder) {
  logtest::process_log_capture_t log;
  m_ctx.EnableRestrictedMode();
  const auto registrations = [&log] {
    std::size_t count = 0;
    const std::string text = log.text();
    for (auto at = text.find("Setting path [/data/p] for prefix [dummy://{"); at != std::string::npos;
         at = text.find("Setting path [/data/p] for prefix [dummy://{", at + 1))
      ++count;
    return count;
  };
  EXPECT_FALSE(m_ctx.IsPathAllowed("/data/p/x"));
  auto first = m_ctx.HoldDummyPrefix(L"/data/p");
  auto second = m_ctx.HoldDummyPrefix(L"/data/p");
  EXPECT_EQ(registrations(), 1u);
  EXPECT_TRUE(m_ctx.IsPathAllowed("/data/p/x"));
  EXPECT_EQ(m_ctx.ResolvePath("/data/p/x"), "/data/p/x");
  first.reset();
  EXPECT_TRUE(m_ctx.IsPathAllowed("/data/p/x")) << "the second holder keeps it";
  second.reset();
  EXPECT_FALSE(m_ctx.IsPathAllowed("/data/p/x"));
  EXPECT_THROW(m_ctx.ResolvePath("/data/p/x"), exc::runtime_exc_t);
  // Held again, it is registered again.
  const auto third = m_ctx.HoldDummyPrefix(L"/data/p");
  EXPECT_EQ(registrations(), 2u);
  EXPECT_TRUE(m_ctx.IsPathAllowed("/data/p/x"));
}

TEST_F(RuntimeContext, TheFirstPrefixInByteOrderWins) {
  m_ctx.SetPathForPrefix("abc", "/long");
  m_ctx.SetPathForPrefix("ab", "/short");
  EXPECT_EQ(m_ctx.ResolvePath("abcd"), "/short/cd");
  EXPECT_TRUE(m_ctx.HasParentSteps(".."));
  EXPECT_FALSE(m_ctx.HasParentSteps("a..b/..."));
}

TEST_F(RuntimeContext, RestrictedModeIsOffUntilEnabled) {
  EXPECT_FALSE(m_ctx.IsRestrictedThread());
  EXPECT_FALSE(m_ctx.IsRestrictedModeEnabled());
  EXPECT_EQ(m_ctx.ResolvePath("/etc/hosts"), "/etc/hosts");
  m_ctx.EnableRestrictedMode();
  EXPECT_TRUE(m_ctx.IsRestrictedThread());
  EXPECT_THROW(m_ctx.ResolvePath("/etc/hosts"), exc::runtime_exc_t);
}

TEST_F(RuntimeContext, NfsPathsMapThroughTheirTable) {
  logtest::process_log_capture_t log;
  EXPECT_FALSE(m_ctx.HasNfsMappings());
  try {
    m_ctx.MapNfsPath("nfs3://srv/x");
    FAIL();
  } catch (const exc::runtime_exc_t& e) {
    EXPECT_EQ(What(e), "Failed to found native linux NFS mount path for: nfs3://srv/x");
  }
  EXPECT_EQ(m_ctx.MapNfsPath("nfs41://srv/x"), "nfs41://srv/x");
  EXPECT_EQ(m_ctx.MapNfsAbsolutePath("/mnt/Kolva/other/x"), "/mnt/Kolva/other/x");
  m_ctx.SetNfsPathForPrefix("nfs41://srv", "/mnt/Kolva/srv");
  EXPECT_TRUE(m_ctx.HasNfsMappings());
  EXPECT_EQ(m_ctx.MapNfsPath("nfs41://srv/x"), "/mnt/Kolva/srv/x");
  EXPECT_EQ(m_ctx.ResolvePath(std::wstring(L"nfs41://srv/y")), L"/mnt/Kolva/srv/y");
  EXPECT_THROW(m_ctx.MapNfsPath("nfs41://elsewhere/x"), exc::runtime_exc_t);
  EXPECT_EQ(m_ctx.MapNfsAbsolutePath("/mnt/Kolva/srv/x"), "nfs41://srv/x");
  try {
    m_ctx.MapNfsAbsolutePath("/mnt/Kolva/other/x");
    FAIL();
  } catch (const exc::runtime_exc_t& e) {
    EXPECT_EQ(What(e), "Failed to found relative NFS path for: /mnt/Kolva/other/x");
  }
  EXPECT_NE(log.text().find("Setting NFS path [/mnt/Kolva/srv] for prefix [nfs41://srv]."), std::string::npos);
  EXPECT_NE(log.text().find("NFS path [nfs41://srv/x] is mapped to [/mnt/Kolva/srv/x]"), std::string::npos);
}

TEST_F(RuntimeContext, UnmappedNfsPathsGoOnWhenTheCallerHasABackEndForThem) {
  m_ctx.SetNfsPathForPrefix("nfs3://srv", "/mnt/Kolva/srv");
  m_ctx.SetNfsPathForPrefix("nfs41://srv", "/mnt/Kolva/srv4");
  m_ctx.SetPathForPrefix("routed://", "nfs3://other");
  using unmapped_nfs_t = CCommonLibCtx::unmapped_nfs_t;
  const unmapped_nfs_t none{};
  const unmapped_nfs_t every{true, true};
  const unmapped_nfs_t onlyVersion41{false, true};
  struct row_t {
    unmapped_nfs_t unmapped;
    std::string path;
    std::string expected;  // a leading "!" marks the failure text
  };
  const row_t rows[] = {
      {none, "nfs3://srv/x", "/mnt/Kolva/srv/x"},
      {every, "nfs3://srv/x", "/mnt/Kolva/srv/x"},
      {every, "nfs41://srv/x", "/mnt/Kolva/srv4/x"},
      {every, "nfs3://other/x", "nfs3://other/x"},
      {every, "nfs41://other/x", "nfs41://other/x"},
      {none, "nfs3://other/x", "!Failed to found native linux NFS mount path for: nfs3://other/x"},
      {none, "nfs41://other/x", "!Failed to found native linux NFS mount path for: nfs41://other/x"},
      // Each version's paths have an answer of their own.
      {onlyVersion41, "nfs41://other/x", "nfs41://other/x"},
      {onlyVersion41, "nfs3://other/x", "!Failed to found native linux NFS mount path for: nfs3://other/x"},
      // Resolution hands the answer on to the NFS step of what the prefix table made.
      {none, "routed://x", "!Failed to found native linux NFS mount path for: nfs3://other/x"},
      {every, "routed://x", "nfs3://other/x"},
  };
  for (const row_t& row : rows) {
    SCOPED_TRACE(row.path + (row.unmapped.nfs3 || row.unmapped.nfs41 ? " with a back-end" : ""));
    std::string got;
    try {
      got = row.path.rfind("routed://", 0) == 0 ? m_ctx.ResolvePath(row.path, row.unmapped)
                                                : m_ctx.MapNfsPath(row.path, row.unmapped);
    } catch (const exc::runtime_exc_t& e) {
      got = "!" + What(e);
    }
    EXPECT_EQ(got, row.expected);
  }
}

TEST_F(RuntimeContext, CloudAliasesMustCarryTheirPrefix) {
  logtest::process_log_capture_t log;
  try {
    m_ctx.SetCloudVmAlias("vm1", "/x");
    FAIL();
  } catch (const exc::runtime_exc_t& e) {
    EXPECT_EQ(What(e), "Invalid cloud alias prefix: vm1");
  }
  EXPECT_NE(log.text().find("Setting cloud VM alias [vm1] for path [/x]."), std::string::npos);
  m_ctx.SetCloudVmAlias("clouddisk://vm1", "/disks/vm1");
  EXPECT_EQ(m_ctx.ResolvePath("clouddisk://vm1/d.vmdk"), "/disks/vm1/d.vmdk");
}

// The key store, the message deserialisation context and the connection
// pools belong to the libraries above; until they install them the context
// says so instead of handing out nothing.
TEST_F(RuntimeContext, ObjectsOfTheLayersAboveFailClearlyUntilInstalled) {
  try {
    m_ctx.GetRuntimeKeyStore();
    FAIL();
  } catch (const exc::runtime_exc_t& e) {
    EXPECT_EQ(What(e), "The runtime key store is not installed.");
  }
  try {
    m_ctx.GetMessageDeserializationContext();
    FAIL();
  } catch (const exc::runtime_exc_t& e) {
    EXPECT_EQ(What(e), "The message deserialization context is not installed.");
  }
  try {
    m_ctx.GetConnectionsPool(CCommonLibCtx::kDefaultPoolId);
    FAIL();
  } catch (const exc::runtime_exc_t& e) {
    EXPECT_EQ(What(e), "Unable to find connections pool by id: 0.");
  }
}

class named_factory_t : public IReaderWriterFactory {
 public:
  explicit named_factory_t(std::vector<std::string> names) : m_names(std::move(names)) {}
  void GetTypeNames(std::vector<std::string>& names) const override {
    names.insert(names.end(), m_names.begin(), m_names.end());
  }

 private:
  std::vector<std::string> m_names;
};

TEST_F(RuntimeContext, FactoriesIdsAndSharedMembers) {
  auto first = std::make_shared<named_factory_t>(std::vector<std::string>{"vhd", "raw"});
  auto second = std::make_shared<named_factory_t>(std::vector<std::string>{"raw"});
  m_ctx.RegisterReaderWriterFactory(first);
  m_ctx.RegisterReaderWriterFactory(second);
  EXPECT_EQ(m_ctx.GetReaderWriterFactory("vhd"), first);
  EXPECT_EQ(m_ctx.GetReaderWriterFactory("raw"), second);
  try {
    m_ctx.GetReaderWriterFactory("RAW");
    FAIL();
  } catch (const exc::runtime_exc_t& e) {
    EXPECT_EQ(What(e), "There is no factory for the specified type of reader/writer: 'RAW'.");
  }
  const util::guid_t id = util::guid_t::create_new();
  EXPECT_FALSE(m_ctx.IsRegisteredId(id));
  m_ctx.AddRegisteredId(id);
  m_ctx.AddRegisteredId(id);
  EXPECT_TRUE(m_ctx.IsRegisteredId(id));

  EXPECT_EQ(m_ctx.GetCoutMultiplexor(), io::GetProcessCoutMultiplexor());
  EXPECT_FALSE(m_ctx.AreNonPrefixPathsDisabled());
  m_ctx.DisableNonPrefixPaths();
  EXPECT_TRUE(m_ctx.AreNonPrefixPathsDisabled());
}

TEST(RuntimeContextInstance, StressConcurrentFirstCallsGetOneContext) {
  std::vector<std::shared_ptr<CCommonLibCtx>> seen(16);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] {
      seen[i] = CCommonLibCtx::Instance();
      const std::string number = std::to_string(i);
      const std::string prefix = std::string("p").append(number).append("://");
      const std::string target = std::string("/data/").append(number);
      for (int n = 0; n < 200; ++n) {
        seen[i]->SetPathForPrefix(prefix, target);
        seen[i]->ResolvePath(std::string(prefix).append("x"));
        seen[i]->IsPathAllowed("/data/1/x");
        seen[i]->CheckFilesAccess(std::wstring(L"/x"));
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (const auto& ctx : seen) EXPECT_EQ(ctx, seen[0]);
  EXPECT_EQ(CCommonLibCtx::Instance()->GetCoutMultiplexor(), io::GetProcessCoutMultiplexor());
}

}  // namespace

#include "core/synch/thread_context.h"

namespace {

TEST(RuntimeContextThreads, AThreadMarkedUnrestrictedInItsContextIsNotRestricted) {
  CCommonLibCtx ctx;
  ctx.EnableRestrictedMode();
  bool restricted = true, markedRestricted = false;
  std::thread([&] {
    markedRestricted = ctx.IsRestrictedThread();
    synch::CThreadContext::GetCurrent()->SetUnrestricted();
    restricted = ctx.IsRestrictedThread();
  }).join();
  EXPECT_TRUE(markedRestricted);
  EXPECT_FALSE(restricted);
}

}  // namespace
