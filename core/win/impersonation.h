// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/util/guid.h"
#include "core/win/share_connection.h"
#include "core/win/win_handle.h"

namespace win {

// The root "\\server\share" of a network path (also behind "\\?\UNC\");
// empty when the path names no share.
std::wstring GetShareRoot(const std::wstring& path);

// Nesting depth of the sessions of one context per thread: only the last
// session to end on a thread reverts.
class CThreadImpersonationCounter {
 public:
  void Enter();
  // True when the calling thread has no entry or its depth drops below 1.
  bool Leave();

 private:
  std::mutex m_lock;
  std::map<std::uint32_t, std::int32_t> m_depths;
};

// The handle of an authenticated client's security context (two pointer-sized words).
struct sspi_handle_t {
  std::uintptr_t lower = 0;
  std::uintptr_t upper = 0;
};
// The two security-package calls, replaceable for tests (a test machine has
// no package that authenticates a client). Each returns the call's status.
struct sspi_calls_t {
  std::int32_t (*impersonate)(sspi_handle_t* handle) = nullptr;
  std::int32_t (*revert)(sspi_handle_t* handle) = nullptr;
};
// Returns the calls in use before; a null entry puts back the system's.
sspi_calls_t set_sspi_calls(const sspi_calls_t& calls);

class CSecurityContext {
 public:
  explicit CSecurityContext(const sspi_handle_t& handle) : m_handle(handle) {}
  // "Security context failed to impersonate: 0x%08x." on a non-zero status.
  void Impersonate();
  // "Security context failed to revert to self: 0x%08x.".
  void Revert();

 private:
  sspi_handle_t m_handle;
};

// Security contexts by id; lookups hold the lock only for the lookup.
class CSecurityContextRegistry {
 public:
  using id_t = util::guid_t;
  void Add(const id_t& id, std::shared_ptr<CSecurityContext> context);
  // "Context '%1' not found." for an unknown id.
  std::shared_ptr<CSecurityContext> Get(const id_t& id) const;
  void Clear();

 private:
  mutable std::mutex m_lock;
  std::map<util::guid_t, std::shared_ptr<CSecurityContext>> m_contexts;
};

struct SImpersonationContext {
  enum kind_t : std::int32_t { enLogonToken = 0, enSecurityContext = 1, enPersistentConnection = 2 };
  kind_t kind = enLogonToken;
  std::wstring share;
  std::shared_ptr<win_handle_t> token;
  util::guid_t securityContextId;  // all zero: none
  std::shared_ptr<net::SShareCredentials> credentials;
  std::shared_ptr<CThreadImpersonationCounter> counter = std::make_shared<CThreadImpersonationCounter>();
};

// While it lives the calling thread acts for the context's account; it must
// end on the thread that made it. A session without context does nothing.
// Its destruction never throws: a failure to revert is logged.
class win_impersonation_session_t {
 public:
  win_impersonation_session_t() = default;
  // Starts impersonating; a failure of a security-context or
  // persistent-connection start leaves with "Failed to impersonate user.".
  explicit win_impersonation_session_t(std::shared_ptr<SImpersonationContext> context);
  ~win_impersonation_session_t();
  win_impersonation_session_t(const win_impersonation_session_t&) = delete;
  win_impersonation_session_t& operator=(const win_impersonation_session_t&) = delete;

  bool IsImpersonating() const { return m_impersonating != 0; }

 private:
  void Start();
  void End();

  std::shared_ptr<SImpersonationContext> m_context;
  std::shared_ptr<win_handle_t> m_token;
  std::int32_t m_impersonating = 0;
};

// Impersonation contexts by share root (case ignored).
class CImpersonationContextMngr {
 public:
  // The root is stored as GetShareRoot forms it from the given path.
  void AddContext(const std::wstring& sharePath, std::shared_ptr<SImpersonationContext> context);
  std::shared_ptr<SImpersonationContext> FindContext(const std::wstring& path) const;
  // Tried as locale text, then as UTF-8; never throws.
  std::shared_ptr<SImpersonationContext> FindContext(const std::string& path) const;
  std::shared_ptr<win_impersonation_session_t> GetImpersonationSession(const std::wstring& path) const;
  // The path must be UTF-8 for the network-path test; invalid text throws.
  std::shared_ptr<win_impersonation_session_t> GetImpersonationSession(const std::string& path) const;
  void Clear();

 private:
  struct less_no_case_t {
    bool operator()(const std::wstring& a, const std::wstring& b) const;
  };
  mutable std::mutex m_lock;
  std::map<std::wstring, std::shared_ptr<SImpersonationContext>, less_no_case_t> m_contexts;
};

// The process's manager and registry: installed by the runtime context (or
// a test); without a manager every session does nothing. Each returns the
// one installed before.
std::shared_ptr<CImpersonationContextMngr> SetImpersonationContextMngr(std::shared_ptr<CImpersonationContextMngr> m);
std::shared_ptr<CImpersonationContextMngr> GetImpersonationContextMngr();
std::shared_ptr<CSecurityContextRegistry> SetSecurityContextRegistry(std::shared_ptr<CSecurityContextRegistry> r);
std::shared_ptr<CSecurityContextRegistry> GetSecurityContextRegistry();

// The session for a path through the installed manager.
std::shared_ptr<win_impersonation_session_t> GetImpersonationSession(const std::wstring& path);
std::shared_ptr<win_impersonation_session_t> GetImpersonationSession(const std::string& path);

}  // namespace win
