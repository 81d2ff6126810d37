// SPDX-License-Identifier: GPL-3.0-or-later
#include "vddk/hooks/process_services.h"
#include "vddk/hooks/process_services_win.h"

#include "core/win/windows_api.h"

#include "core/exc/exceptions.h"
#include "core/exc/win_sys_exc.h"
#include "logging/channels.h"
#include "logging/options/options.h"
#include "logging/trace.h"
#include "vddk/hooks/api_hook.h"
#include "vddk/hooks/win32_hook.h"

namespace disklib::hook {

namespace {

// Global namespace: one mutex for every process of the machine, whatever its logon.
constexpr wchar_t kAdvancedTransportMutex[] = L"Global\\{EC0DC58F-42EF-4961-B737-746BEF815399}";
constexpr wchar_t kMountManagerDevice[] = L"\\\\.\\MountPointManager";

class system_mount_manager_t : public IMountManagerDevice {
 public:
  explicit system_mount_manager_t(HANDLE device) : m_device(device) {}
  ~system_mount_manager_t() override { CloseHandle(m_device); }

  bool Control(std::uint32_t code, const void* input, std::uint32_t inputSize, void* output,
               std::uint32_t outputSize, std::int32_t& error) override {
    DWORD returned = 0;
    if (DeviceIoControl(m_device, code, const_cast<void*>(input), inputSize, output, outputSize, &returned,
                        nullptr))
      return true;
    error = static_cast<std::int32_t>(GetLastError());
    return false;
  }

 private:
  HANDLE m_device;
};

}  // namespace

std::shared_ptr<void> CreateSystemAdapters() { return std::make_shared<CWin32Hook>(); }

std::unique_ptr<IMountManagerDevice> OpenSystemMountManager(std::uint32_t access, std::int32_t& error) {
  const HANDLE device = CreateFileW(kMountManagerDevice, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
  if (device == INVALID_HANDLE_VALUE) {
    error = static_cast<std::int32_t>(GetLastError());
    return nullptr;
  }
  return std::make_unique<system_mount_manager_t>(device);
}

kernel32_hook_t HookKernel32Function(const char* functionName, void* replacement) {
  auto holder = std::make_shared<APIHook>("kernel32.dll", functionName, replacement);
  void* real = holder->GetTrampoline();
  return {std::move(holder), real};
}

CAdvancedTransportLock::~CAdvancedTransportLock() {
  ReleaseMutex(static_cast<HANDLE>(m_mutex));
  logging::channels::dsk().info("Hot-Add mutex was released.");
  CloseHandle(static_cast<HANDLE>(m_mutex));
}

std::unique_ptr<CAdvancedTransportLock> LockAdvancedTransport() {
  logging::trace_t trace(logging::channels::dsk(), "Creating global VDDK advanced transport mutex");
  const HANDLE mutex = CreateMutexW(nullptr, FALSE, kAdvancedTransportMutex);
  if (mutex == nullptr)
    throw exc::win_sys_exc_t("Failed to create Hot-Add mutex", static_cast<std::int32_t>(GetLastError()));
  const DWORD waited = WaitForSingleObject(mutex, CAgentOptions::Instance().GetVddkHotaddSyncTimeoutMs());
  const DWORD error = GetLastError();
  switch (waited) {
    case WAIT_OBJECT_0:
      trace.finish_with_message("Advanced transport mutex was locked");
      return std::make_unique<CAdvancedTransportLock>(mutex);
    case WAIT_ABANDONED:
      trace.finish_with_message("Advanced transport was abandoned by previous holder");
      return std::make_unique<CAdvancedTransportLock>(mutex);
    case WAIT_TIMEOUT:
      CloseHandle(mutex);
      throw exc::runtime_exc_t("Timed out to lock advanced transport mutex");
    default:
      CloseHandle(mutex);
      throw exc::win_sys_exc_t("Failed to lock advanced transport mutex", static_cast<std::int32_t>(error));
  }
}

}  // namespace disklib::hook
