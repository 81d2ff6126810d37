// SPDX-License-Identifier: GPL-3.0-or-later
#include "vddk/hooks/api_hook.h"

#include "core/win/windows_api.h"

#include "core/exc/platform_exceptions.h"
#include "core/exc/rethrow.h"
#include "core/exc/win_sys_exc.h"
#include "vddk/hooks/hook_kit.h"

namespace disklib::hook {

APIHook::APIHook(const char* moduleName, const char* functionName, void* detour) {
  try {
    HMODULE module = GetModuleHandleA(moduleName);
    if (module == nullptr) {
      module = LoadLibraryA(moduleName);
      if (module == nullptr) throw exc::win_sys_exc_t("Failed to load library.", static_cast<std::int32_t>(GetLastError()));
      m_module = module;
    }
    m_target = reinterpret_cast<void*>(GetProcAddress(module, functionName));
    if (m_target == nullptr) {
      throw exc::win_sys_exc_t("Failed to retrieve the address of the function.",
                               static_cast<std::int32_t>(GetLastError()));
    }
    const std::int32_t status = kit::CreateHook(m_target, detour, &m_trampoline);
    if (status != kit::kOk) throw exc::CMinHookExc("Failed to create the hook.", status);
  } catch (const std::exception& e) {
    // No destructor runs for a constructor that throws: the module it
    // loaded would stay loaded for good.
    if (m_module != nullptr) FreeLibrary(static_cast<HMODULE>(m_module));
    m_module = nullptr;
    exc::rethrow_with_msg("Failed to initialize the hook. Module: '%1', function: '%2'.", std::string(moduleName),
                          std::string(functionName), e);
  }
}

APIHook::~APIHook() {
  if (m_target != nullptr) kit::RemoveHook(m_target);
  if (m_module != nullptr) FreeLibrary(static_cast<HMODULE>(m_module));
}

}  // namespace disklib::hook
