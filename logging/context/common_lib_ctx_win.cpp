// SPDX-License-Identifier: GPL-3.0-or-later
#include <exception>

#include "core/win/impersonation.h"
#include "logging/context/common_lib_ctx.h"
#include "logging/exc_report.h"

namespace logging::platform {
namespace {

// The impersonation contexts and security contexts of the process. The
// ones installed before come back when this context's are still the
// installed ones, so a test's context nested in the process's leaves the
// process's in place.
class context_services_t {
 public:
  context_services_t()
      : m_mngr(std::make_shared<win::CImpersonationContextMngr>()),
        m_registry(std::make_shared<win::CSecurityContextRegistry>()),
        m_previousMngr(win::SetImpersonationContextMngr(m_mngr)),
        m_previousRegistry(win::SetSecurityContextRegistry(m_registry)) {}

  ~context_services_t() {
    try {
      m_mngr->Clear();
      m_registry->Clear();
      if (win::GetImpersonationContextMngr() == m_mngr) win::SetImpersonationContextMngr(m_previousMngr);
      if (win::GetSecurityContextRegistry() == m_registry) win::SetSecurityContextRegistry(m_previousRegistry);
    } catch (const std::exception& e) {
      logging::log_exception(e);
    }
  }

  context_services_t(const context_services_t&) = delete;
  context_services_t& operator=(const context_services_t&) = delete;

 private:
  std::shared_ptr<win::CImpersonationContextMngr> m_mngr;
  std::shared_ptr<win::CSecurityContextRegistry> m_registry;
  std::shared_ptr<win::CImpersonationContextMngr> m_previousMngr;
  std::shared_ptr<win::CSecurityContextRegistry> m_previousRegistry;
};

}  // namespace

std::shared_ptr<void> CreateContextServices() { return std::make_shared<context_services_t>(); }

}  // namespace logging::platform
