// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/win/impersonation.h"

#include <cwchar>

#include "core/exc/rethrow.h"
#include "core/exc/win_sys_exc.h"
#include "core/log/line_sink.h"
#include "core/security/files_access.h"
#include "core/util/fs_helpers.h"
#include "core/util/path_text.h"
#include "core/util/text_conv.h"
#include "core/win/windows_api.h"

#define SECURITY_WIN32
#include <sspi.h>

namespace win {
namespace {

std::int32_t SystemImpersonate(sspi_handle_t* handle) {
  CtxtHandle context{handle->lower, handle->upper};
  return ImpersonateSecurityContext(&context);
}

std::int32_t SystemRevert(sspi_handle_t* handle) {
  CtxtHandle context{handle->lower, handle->upper};
  return RevertSecurityContext(&context);
}

std::mutex g_sspiLock;
sspi_calls_t g_sspi{&SystemImpersonate, &SystemRevert};

sspi_calls_t Sspi() {
  std::lock_guard<std::mutex> guard(g_sspiLock);
  return g_sspi;
}

std::mutex g_installedLock;
std::shared_ptr<CImpersonationContextMngr> g_mngr;
std::shared_ptr<CSecurityContextRegistry> g_registry;

std::string Utf8(const std::wstring& text) { return util::wstr_to_utf8_safe(text); }

std::string StatusText(std::int32_t status) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(status));
  return text;
}

void SplitComponents(const std::wstring& path, std::vector<std::wstring>& parts) {
  parts.clear();
  std::wstring current;
  for (wchar_t c : path) {
    if (c == L'\\' || c == L'/') {
      if (!current.empty()) parts.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) parts.push_back(current);
}

template <class F>
void TracedCall(const std::string& text, F&& body) {
  auto scope = logging::core_logs::general.trace_scope(text);
  try {
    body();
    scope->finish_ok();
  } catch (...) {
    scope->finish_failed();
    throw;
  }
}

}  // namespace

std::wstring GetShareRoot(const std::wstring& path) {
  if (path.size() < 2 || path[0] != L'\\' || path[1] != L'\\') return std::wstring();
  std::vector<std::wstring> parts;
  SplitComponents(path, parts);
  if (parts.size() < 2) return std::wstring();
  if (parts[0] == L"?") {
    if (parts.size() < 3) return std::wstring();
    if (parts[1] == L"UNC") {
      if (parts.size() < 4) return std::wstring();
      return L"\\\\" + parts[2] + L"\\" + parts[3];
    }
    return L"\\\\" + parts[1] + L"\\" + parts[2];
  }
  return L"\\\\" + parts[0] + L"\\" + parts[1];
}

void CThreadImpersonationCounter::Enter() {
  std::lock_guard<std::mutex> guard(m_lock);
  ++m_depths[GetCurrentThreadId()];
}

bool CThreadImpersonationCounter::Leave() {
  std::lock_guard<std::mutex> guard(m_lock);
  auto found = m_depths.find(GetCurrentThreadId());
  if (found == m_depths.end()) return true;
  if (--found->second >= 1) return false;
  m_depths.erase(found);
  return true;
}

sspi_calls_t set_sspi_calls(const sspi_calls_t& calls) {
  std::lock_guard<std::mutex> guard(g_sspiLock);
  const sspi_calls_t previous = g_sspi;
  g_sspi = calls.impersonate == nullptr || calls.revert == nullptr ? sspi_calls_t{&SystemImpersonate, &SystemRevert}
                                                                   : calls;
  return previous;
}

void CSecurityContext::Impersonate() {
  TracedCall("Impersonating security context.", [&] {
    const std::int32_t status = Sspi().impersonate(&m_handle);
    if (status != 0) throw exc::runtime_exc_t("Security context failed to impersonate: %1.", StatusText(status));
  });
}

void CSecurityContext::Revert() {
  TracedCall("Reverting security context.", [&] {
    const std::int32_t status = Sspi().revert(&m_handle);
    if (status != 0) {
      throw exc::runtime_exc_t("Security context failed to revert to self: %1.", StatusText(status));
    }
  });
}

void CSecurityContextRegistry::Add(const id_t& id, std::shared_ptr<CSecurityContext> context) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_contexts[id] = std::move(context);
}

std::shared_ptr<CSecurityContext> CSecurityContextRegistry::Get(const id_t& id) const {
  std::lock_guard<std::mutex> guard(m_lock);
  auto found = m_contexts.find(id);
  if (found == m_contexts.end()) throw exc::runtime_exc_t("Context '%1' not found.", util::to_str(id));
  return found->second;
}

void CSecurityContextRegistry::Clear() {
  std::lock_guard<std::mutex> guard(m_lock);
  m_contexts.clear();
}

win_impersonation_session_t::win_impersonation_session_t(std::shared_ptr<SImpersonationContext> context)
    : m_context(std::move(context)), m_token(std::make_shared<win_handle_t>(INVALID_HANDLE_VALUE)) {
  try {
    Start();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to impersonate user.", e);
  }
}

void win_impersonation_session_t::Start() {
  if (!m_context) return;
  switch (m_context->kind) {
    case SImpersonationContext::enLogonToken: {
      if (!m_context->token || !m_context->token->IsSet()) return;
      HANDLE duplicate = nullptr;
      if (!DuplicateToken(m_context->token->Get(), SecurityImpersonation, &duplicate)) return;
      m_token->Reset(duplicate);
      if (!ImpersonateLoggedOnUser(duplicate)) {
        logging::core_logs::general.error_exc("Failed to impersonate thread.",
                                              exc::win_sys_exc_t(static_cast<std::int32_t>(GetLastError())));
        return;
      }
      break;
    }
    case SImpersonationContext::enSecurityContext: {
      if (m_context->securityContextId.is_null()) return;
      const auto registry = GetSecurityContextRegistry();
      if (!registry) throw exc::runtime_exc_t("Security context is null.");
      registry->Get(m_context->securityContextId)->Impersonate();
      break;
    }
    case SImpersonationContext::enPersistentConnection:
      if (!m_context->credentials) return;
      net::GetPersistentConnectionMngr()->AddUser(m_context->share, m_context->credentials);
      break;
    default:
      return;
  }
  m_impersonating = 1;
  m_context->counter->Enter();
}

void win_impersonation_session_t::End() {
  switch (m_context->kind) {
    case SImpersonationContext::enLogonToken:
      if (m_context->token && m_context->token->IsSet() && m_context->counter->Leave()) RevertToSelf();
      break;
    case SImpersonationContext::enSecurityContext:
      if (m_context->token && m_context->counter->Leave() && !m_context->securityContextId.is_null()) {
        const auto registry = GetSecurityContextRegistry();
        const auto context = registry ? registry->Get(m_context->securityContextId) : nullptr;
        if (!context) throw exc::runtime_exc_t("Security context is null.");
        context->Revert();
      }
      break;
    case SImpersonationContext::enPersistentConnection: {
      // Every start added a user of the connection, nested ones too: each
      // end releases its own, or nested sessions would hold the connection
      // for good and the sweep would never close it.
      const bool last = m_context->counter->Leave();
      (void)last;
      if (m_context->credentials) net::GetPersistentConnectionMngr()->ReleaseUser(m_context->share);
      break;
    }
    default:
      break;
  }
}

win_impersonation_session_t::~win_impersonation_session_t() {
  if (m_context && m_impersonating) {
    // A destructor that threw would end the process.
    try {
      End();
    } catch (const std::exception& e) {
      logging::core_logs::general.error_exc("Impersonation session failed to revert to self.", e);
    }
  }
  m_token.reset();
  m_context.reset();
}

bool CImpersonationContextMngr::less_no_case_t::operator()(const std::wstring& a, const std::wstring& b) const {
  return _wcsicmp(a.c_str(), b.c_str()) < 0;
}

void CImpersonationContextMngr::AddContext(const std::wstring& sharePath,
                                           std::shared_ptr<SImpersonationContext> context) {
  const std::wstring root = GetShareRoot(sharePath);
  if (root.empty()) throw exc::runtime_exc_t("Invalid share path: [%1].", Utf8(sharePath));
  if (context->share.empty()) context->share = root;
  std::lock_guard<std::mutex> guard(m_lock);
  m_contexts[root] = std::move(context);
}

std::shared_ptr<SImpersonationContext> CImpersonationContextMngr::FindContext(const std::wstring& path) const {
  const std::wstring root = GetShareRoot(path);
  if (root.empty()) return nullptr;
  std::shared_ptr<SImpersonationContext> found;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_contexts.find(root);
    if (it != m_contexts.end()) found = it->second;
  }
  if (found) {
    logging::core_logs::general.info(util::str_format("Found impersonation context for share [%1].", Utf8(root)));
  } else {
    logging::core_logs::general.info(util::str_format("No impersonation context found for path [%1].", Utf8(root)));
  }
  return found;
}

std::shared_ptr<SImpersonationContext> CImpersonationContextMngr::FindContext(const std::string& path) const {
  try {
    if (auto found = FindContext(util::mbstr_to_wstr(path))) return found;
  } catch (const std::exception& e) {
    logging::core_logs::general.error_exc(e);
  }
  try {
    return FindContext(util::utf8_to_wstr(path));
  } catch (const std::exception& e) {
    logging::core_logs::general.error_exc(e);
  }
  return nullptr;
}

std::shared_ptr<win_impersonation_session_t> CImpersonationContextMngr::GetImpersonationSession(
    const std::wstring& path) const {
  if (util::fs_is_unc_path(path)) {
    if (auto context = FindContext(path)) {
      logging::core_logs::general.info(util::str_format(
          "File operations for path '%1' will be performed under impersonation context.", Utf8(path)));
      return std::make_shared<win_impersonation_session_t>(std::move(context));
    }
  }
  return std::make_shared<win_impersonation_session_t>();
}

std::shared_ptr<win_impersonation_session_t> CImpersonationContextMngr::GetImpersonationSession(
    const std::string& path) const {
  if (util::fs_is_unc_path(util::utf8_to_wstr(path))) {
    if (auto context = FindContext(path)) {
      logging::core_logs::general.info(util::str_format(
          "File operations for path '%1' will be performed under impersonation context.", path));
      return std::make_shared<win_impersonation_session_t>(std::move(context));
    }
  }
  return std::make_shared<win_impersonation_session_t>();
}

void CImpersonationContextMngr::Clear() {
  std::lock_guard<std::mutex> guard(m_lock);
  m_contexts.clear();
}

std::shared_ptr<CImpersonationContextMngr> SetImpersonationContextMngr(std::shared_ptr<CImpersonationContextMngr> m) {
  std::lock_guard<std::mutex> guard(g_installedLock);
  std::swap(g_mngr, m);
  return m;
}

std::shared_ptr<CImpersonationContextMngr> GetImpersonationContextMngr() {
  std::lock_guard<std::mutex> guard(g_installedLock);
  return g_mngr;
}

std::shared_ptr<CSecurityContextRegistry> SetSecurityContextRegistry(std::shared_ptr<CSecurityContextRegistry> r) {
  std::lock_guard<std::mutex> guard(g_installedLock);
  std::swap(g_registry, r);
  return r;
}

std::shared_ptr<CSecurityContextRegistry> GetSecurityContextRegistry() {
  std::lock_guard<std::mutex> guard(g_installedLock);
  return g_registry;
}

std::shared_ptr<win_impersonation_session_t> GetImpersonationSession(const std::wstring& path) {
  const auto mngr = GetImpersonationContextMngr();
  return mngr ? mngr->GetImpersonationSession(path) : std::make_shared<win_impersonation_session_t>();
}

std::shared_ptr<win_impersonation_session_t> GetImpersonationSession(const std::string& path) {
  const auto mngr = GetImpersonationContextMngr();
  return mngr ? mngr->GetImpersonationSession(path) : std::make_shared<win_impersonation_session_t>();
}

}  // namespace win

namespace util {

impersonation_session_ptr_t create_impersonation_session() {
  return std::make_shared<win::win_impersonation_session_t>();
}

impersonation_session_ptr_t create_impersonation_session(const std::wstring& path) {
  security::CheckFilesAccess(path);
  return win::GetImpersonationSession(path);
}

impersonation_session_ptr_t create_impersonation_session(const std::string& path) {
  return win::GetImpersonationSession(path);
}

}  // namespace util
