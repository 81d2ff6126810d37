// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/exc/exceptions.h"
#include "core/util/fs_helpers.h"
#include "core/util/guid.h"
#include "core/win/impersonation.h"
#include "core/win/share_connection.h"
#include "core/win/windows_api.h"
#include "tests/core/core_log_capture.h"
#include "tests/support/exception_text.h"
#include "tests/support/time_bounds.h"

namespace {

using win::SImpersonationContext;

bool ThreadHasToken() {
  HANDLE token = nullptr;
  if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token)) return false;
  CloseHandle(token);
  return true;
}

bool Contains(const std::vector<std::string>& lines, const std::string& text) {
  for (const auto& line : lines) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

// Installs a manager (and a registry) for one test.
class mngr_scope_t {
 public:
  mngr_scope_t()
      : mngr(std::make_shared<win::CImpersonationContextMngr>()),
        registry(std::make_shared<win::CSecurityContextRegistry>()),
        m_previousMngr(win::SetImpersonationContextMngr(mngr)),
        m_previousRegistry(win::SetSecurityContextRegistry(registry)) {}
  ~mngr_scope_t() {
    win::SetImpersonationContextMngr(m_previousMngr);
    win::SetSecurityContextRegistry(m_previousRegistry);
  }
  std::shared_ptr<win::CImpersonationContextMngr> mngr;
  std::shared_ptr<win::CSecurityContextRegistry> registry;

 private:
  std::shared_ptr<win::CImpersonationContextMngr> m_previousMngr;
  std::shared_ptr<win::CSecurityContextRegistry> m_previousRegistry;
};

TEST(WinImpersonation, ShareRootsOfPaths) {
  const struct {
    std::wstring path, root;
  } cases[] = {
      {L"\\\\server\\share\\dir\\file", L"\\\\server\\share"},
      {L"\\\\?\\UNC\\server\\share\\dir", L"\\\\server\\share"},
      {L"\\\\server/share", L"\\\\server\\share"},
      {L"\\\\?\\UNC\\server", L""},
      {L"\\\\?\\unc\\server\\share", L"\\\\unc\\server"},
      {L"\\\\server", L""},
      {L"C:\\dir", L""},
      {L"\\single\\x", L""},
  };
  for (const auto& c : cases) EXPECT_EQ(win::GetShareRoot(c.path), c.root) << util::wstr_to_utf8(c.path);
}

TEST(WinImpersonation, LookupIgnoresCaseAndLocalPathsGetIdleSessions) {
  mngr_scope_t scope;
  auto context = std::make_shared<SImpersonationContext>();
  scope.mngr->AddContext(L"\\\\server\\share", context);
  test::core_log_capture_t log;
  EXPECT_EQ(scope.mngr->FindContext(std::wstring(L"\\\\SERVER\\Share\\x")), context);
  EXPECT_EQ(scope.mngr->FindContext(std::string("\\\\SERVER\\Share\\x")), context);
  EXPECT_EQ(scope.mngr->FindContext(std::wstring(L"\\\\other\\share\\x")), nullptr);
  EXPECT_EQ(scope.mngr->FindContext(std::wstring(L"C:\\x")), nullptr);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"Found impersonation context for share [\\\\SERVER\\Share].",
                                                   "Found impersonation context for share [\\\\SERVER\\Share].",
                                                   "No impersonation context found for path [\\\\other\\share]."}));
  EXPECT_FALSE(util::create_impersonation_session(std::wstring(L"C:\\x"))->IsImpersonating());
}

TEST(WinImpersonation, NestedTokenSessionsOnOneThreadRevertOnce) {
  mngr_scope_t scope;
  HANDLE own = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY | TOKEN_IMPERSONATE, &own));
  auto context = std::make_shared<SImpersonationContext>();
  context->kind = SImpersonationContext::enLogonToken;
  context->token = win::make_shared_handle(own);
  scope.mngr->AddContext(L"\\\\server\\share", context);
  ASSERT_FALSE(ThreadHasToken());
  {
    auto outer = util::create_impersonation_session(std::wstring(L"\\\\server\\share\\a"));
    EXPECT_TRUE(outer->IsImpersonating());
    EXPECT_TRUE(ThreadHasToken());
    {
      auto inner = util::create_impersonation_session(std::string("\\\\Server\\Share\\b"));
      EXPECT_TRUE(inner->IsImpersonating());
    }
    EXPECT_TRUE(ThreadHasToken()) << "the inner session reverted its outer one";
    // Another thread counts by itself.
    std::thread([&] {
      auto other = util::create_impersonation_session(std::wstring(L"\\\\server\\share\\c"));
      EXPECT_TRUE(ThreadHasToken());
    }).join();
    EXPECT_TRUE(ThreadHasToken());
  }
  EXPECT_FALSE(ThreadHasToken());
}

struct fake_sspi_t {
  static inline std::vector<std::string> calls;
  static inline std::int32_t impersonateStatus = 0;
  static inline std::int32_t revertStatus = 0;
  static std::int32_t Impersonate(win::sspi_handle_t* handle) {
    calls.push_back("impersonate " + std::to_string(handle->lower));
    return impersonateStatus;
  }
  static std::int32_t Revert(win::sspi_handle_t* handle) {
    calls.push_back("revert " + std::to_string(handle->lower));
    return revertStatus;
  }
};

TEST(WinImpersonation, SecurityContextSessionsOverAFakePackage) {
  mngr_scope_t scope;
  fake_sspi_t::calls.clear();
  const auto previous = win::set_sspi_calls({&fake_sspi_t::Impersonate, &fake_sspi_t::Revert});
  const util::guid_t id = util::guid_t::create_new();
  scope.registry->Add(id, std::make_shared<win::CSecurityContext>(win::sspi_handle_t{7, 0}));
  auto context = std::make_shared<SImpersonationContext>();
  context->kind = SImpersonationContext::enSecurityContext;
  context->securityContextId = id;
  // Contexts of this kind revert only when they carry a token.
  context->token = std::make_shared<win::win_handle_t>();
  scope.mngr->AddContext(L"\\\\server\\share", context);
  const std::wstring path = L"\\\\server\\share\\f";
  {
    auto outer = util::create_impersonation_session(path);
    auto inner = util::create_impersonation_session(path);
  }
  EXPECT_EQ(fake_sspi_t::calls, (std::vector<std::string>{"impersonate 7", "impersonate 7", "revert 7"}));

  // A refused start leaves the session's constructor; a refused end is logged.
  fake_sspi_t::impersonateStatus = static_cast<std::int32_t>(0x80090300u);
  const std::string text = testsupport::what_of([&] { util::create_impersonation_session(path); });
  EXPECT_NE(text.find("Security context failed to impersonate: 0x80090300."), std::string::npos) << text;
  EXPECT_NE(text.find("Failed to impersonate user."), std::string::npos) << text;
  fake_sspi_t::impersonateStatus = 0;
  fake_sspi_t::revertStatus = 5;
  {
    test::core_log_capture_t log;
    EXPECT_NO_THROW(util::create_impersonation_session(path));
    EXPECT_TRUE(Contains(log.lines(), "Impersonation session failed to revert to self.")) << log.text();
    EXPECT_TRUE(Contains(log.lines(), "Security context failed to revert to self: 0x00000005.")) << log.text();
  }
  fake_sspi_t::revertStatus = 0;
  // An id the registry does not know.
  context->securityContextId = util::guid_t::create_new();
  EXPECT_NE(testsupport::what_of([&] { util::create_impersonation_session(path); }).find("not found."),
            std::string::npos);
  win::set_sspi_calls(previous);
}

// NetUse over a table of the test's own.
struct fake_net_t {
  struct use_t {
    std::wstring user, domain, password;
  };
  static inline std::mutex lock;
  static inline std::map<std::wstring, use_t> uses;
  static inline int adds = 0;
  static inline int dels = 0;
  static inline std::uint32_t openObjects = 0;
  static void Reset() {
    std::lock_guard<std::mutex> guard(lock);
    uses.clear();
    adds = dels = 0;
    openObjects = 0;
  }
  static std::uint32_t Add(const std::wstring& remote, const std::wstring& password, const std::wstring& user,
                           const std::wstring& domain) {
    std::lock_guard<std::mutex> guard(lock);
    ++adds;
    uses[remote] = {user, domain, password};
    return 0;
  }
  static std::uint32_t GetInfo(const std::wstring& share, std::uint32_t& refCount, std::uint32_t& useCount) {
    std::lock_guard<std::mutex> guard(lock);
    if (!uses.count(share)) return win::net::kNerrUseNotFound;
    refCount = openObjects;
    useCount = 1;
    return 0;
  }
  static std::uint32_t Del(const std::wstring& share) {
    std::lock_guard<std::mutex> guard(lock);
    ++dels;
    return uses.erase(share) ? 0 : win::net::kNerrUseNotFound;
  }
  static use_t Get(const std::wstring& share) {
    std::lock_guard<std::mutex> guard(lock);
    auto found = uses.find(share);
    return found == uses.end() ? use_t{} : found->second;
  }
  static bool Has(const std::wstring& share) {
    std::lock_guard<std::mutex> guard(lock);
    return uses.count(share) != 0;
  }
};

class net_scope_t {
 public:
  explicit net_scope_t(std::uint32_t intervalMs) {
    fake_net_t::Reset();
    m_previousCalls = win::net::set_net_use_calls({&fake_net_t::Add, &fake_net_t::GetInfo, &fake_net_t::Del});
    mngr = std::make_shared<win::net::CPersistentConnectionMngr>(intervalMs);
    m_previousMngr = win::net::SetPersistentConnectionMngr(mngr);
  }
  ~net_scope_t() {
    win::net::SetPersistentConnectionMngr(m_previousMngr);
    mngr.reset();
    win::net::set_net_use_calls(m_previousCalls);
  }
  std::shared_ptr<win::net::CPersistentConnectionMngr> mngr;

 private:
  win::net::net_use_calls_t m_previousCalls;
  std::shared_ptr<win::net::CPersistentConnectionMngr> m_previousMngr;
};

bool WaitSwept(const std::function<bool()>& condition) {
  const auto until = std::chrono::steady_clock::now() + testsupport::seconds_bound(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

TEST(WinShareConnection, SessionsShareOneConnectionUntilTheSweep) {
  mngr_scope_t scope;
  const std::wstring share = L"\\\\server\\share";
  test::core_log_capture_t log;
  {
    net_scope_t net(50);
    auto context = std::make_shared<SImpersonationContext>();
    context->kind = SImpersonationContext::enPersistentConnection;
    context->credentials = std::make_shared<win::net::SShareCredentials>(
        win::net::SShareCredentials{L"DOMAIN\\backup", L"secret"});
    scope.mngr->AddContext(share, context);
    {
      // The sweep leaves a share whose connection is in use.
      auto first = util::create_impersonation_session(share + L"\\a");
      auto second = util::create_impersonation_session(share + L"\\b");
      EXPECT_EQ(fake_net_t::adds, 1);
      EXPECT_EQ(net.mngr->GetUsers(share), 2);
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      EXPECT_TRUE(net.mngr->Contains(share));
      EXPECT_EQ(fake_net_t::Get(share).user, L"backup");
      EXPECT_EQ(fake_net_t::Get(share).domain, L"DOMAIN");
      EXPECT_EQ(fake_net_t::Get(share).password, L"secret");
    }
    ASSERT_TRUE(WaitSwept([&] { return !net.mngr->Contains(share); }));
    EXPECT_FALSE(fake_net_t::Has(share));
    EXPECT_TRUE(Contains(log.lines(), "Unused or stale connection removed. Share: [\\\\server\\share]")) << log.text();
  }
}

TEST(WinShareConnection, UserCountsAccountsAndRepairs) {
  net_scope_t net(600000);
  const std::wstring share = L"\\\\nas\\backups";
  auto credentials = std::make_shared<win::net::SShareCredentials>(win::net::SShareCredentials{L"operator", L"pw"});
  net.mngr->AddUser(share, credentials);
  EXPECT_EQ(fake_net_t::Get(share).user, L"operator");
  EXPECT_EQ(fake_net_t::Get(share).domain, L".");
  net.mngr->ReleaseUser(share);
  EXPECT_NE(testsupport::what_of([&] { net.mngr->ReleaseUser(share); })
                .find("Invalid persistent connection holder user counter"),
            std::string::npos);
  EXPECT_EQ(net.mngr->GetUsers(share), 0);
  EXPECT_NO_THROW(net.mngr->ReleaseUser(L"\\\\unknown\\share"));
  // Removed outside the program: the next user connects again.
  fake_net_t::Del(share);
  net.mngr->AddUser(share, credentials);
  EXPECT_EQ(fake_net_t::adds, 2);
  EXPECT_TRUE(fake_net_t::Has(share));
  EXPECT_EQ(net.mngr->GetUsers(share), 1);
}

TEST(WinShareConnection, FailuresCarryTheStatusAndDestructorsOnlyLog) {
  struct refusing_t {
    static std::uint32_t Add(const std::wstring&, const std::wstring&, const std::wstring&, const std::wstring&) {
      return 53;
    }
    static std::uint32_t GetInfo(const std::wstring&, std::uint32_t&, std::uint32_t&) { return 5; }
    static std::uint32_t Del(const std::wstring&) { return 5; }
  };
  const auto previous = win::net::set_net_use_calls({&refusing_t::Add, &refusing_t::GetInfo, &refusing_t::Del});
  const struct {
    std::function<void()> call;
    std::string text;
  } cases[] = {
      {[] { win::net::NetUseExists(L"\\\\s\\x"); }, "Failed to get information about connection to share '\\\\s\\x'"},
      {[] { win::net::NetUseGetUsage(L"\\\\s\\x"); },
       "Failed to get usage information about connection to share '\\\\s\\x'"},
      {[] { win::net::NetUseCreate(L"\\\\s\\x", nullptr); }, "Failed to create NetUse connection to share '\\\\s\\x'"},
      {[] { win::net::NetUseDelete(L"\\\\s\\x"); }, "Failed to delete connection to share '\\\\s\\x'"},
  };
  for (const auto& c : cases) {
    const std::string text = testsupport::what_of(c.call);
    EXPECT_NE(text.find(c.text), std::string::npos) << text;
  }
  {
    test::core_log_capture_t log;
    EXPECT_NO_THROW(win::net::CNetUseConnection(L"\\\\s\\x"));
    EXPECT_TRUE(Contains(log.lines(), "Failed to get information about connection to share")) << log.text();
  }
  win::net::set_net_use_calls(previous);
}

}  // namespace
