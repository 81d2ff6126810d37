// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/win/windows_api.h"

#include "core/exc/win_sys_exc.h"
#include "core/util/process_env.h"
#include "core/util/text_conv.h"
#include "core/win/temp_redirection.h"
#include "vddk/api/impl/hooked_vddk_api.h"
#include "vddk/hooks/dll_check_list.h"
#include "vddk/hooks/process_services.h"
#include "vddk/hooks/process_services_win.h"
#include "vddk/hooks/redirection_rules.h"
#include "vddk/hooks/startup_adaptations.h"

namespace disklib::vddk::api::impl {

namespace {

class system_hooked_process_t : public IHookedProcess {
 public:
  std::shared_ptr<void> RedirectStdin() override { return win::win_stdin_impersonation_t::CreateWithEmptyPipe(); }
  void CleanAgentTempFolder() override { win::GetTempRedirectionManager().CleanFolders(L"vmware-*", std::wstring()); }
  void SetCurrentFolder(const std::wstring& folder) override { win::ChangeCurrentDirectory(folder); }
  void SetDllFolder(const std::wstring& folder) override {
    if (!SetDllDirectoryW(folder.c_str())) {
      throw exc::win_sys_exc_t("SetDllDirectoryW(%1) function call failed.", util::wstr_to_utf8_safe(folder),
                               static_cast<std::int32_t>(GetLastError()));
    }
  }
  void RegisterLibraryFolder(const std::wstring& folder) override {
    hook::SetVddkLibFolder(util::wstr_to_mbstr(folder));
  }
  void InitLibraryDns() override { hook::InitLibCurlDns(); }
  void EnableRegRedirection(bool enabled) override { hook::EnableRegRedirection(enabled); }
  void SetVicPort(std::uint32_t port) override { hook::SetVicPort(port); }
  void DisableAutoMount() override { hook::DisableAutoMount(); }
  std::shared_ptr<void> LockAdvancedTransport() override { return hook::LockAdvancedTransport(); }
  std::uint32_t CurrentThreadId() override { return GetCurrentThreadId(); }
  std::uint32_t TickCount() override { return GetTickCount(); }
};

}  // namespace

std::shared_ptr<IHookedProcess> CreateSystemHookedProcess() { return std::make_shared<system_hooked_process_t>(); }

CHookedVddkApi::creator_t AdaptCreatorToProcess(CHookedVddkApi::creator_t binding, const std::wstring& libraryFolder) {
  return [binding = std::move(binding), libraryFolder] {
    return std::make_shared<CHookedVddkApi>(binding, libraryFolder, true);
  };
}

}  // namespace disklib::vddk::api::impl
