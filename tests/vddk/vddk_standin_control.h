// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/util/text_conv.h"
#include "core/util/win_module.h"
#include "tests/support/standin_path.h"

// The test's hold on one copy of the virtual disk library's stand-in: the
// copy is a library of its own, so its controls are looked up from the same
// file the code under test loads.
namespace testsupport::vddk {

using vix_error_t = std::uint64_t;

struct recorded_call_t {
  std::string text;  // "name args"
  std::uint64_t thread = 0;
  std::vector<std::uint8_t> params;
};

// Copies the stand-in as vixDiskLib.dll into <root>/vddk_<major>_<minor>/ and returns the file.
inline std::string InstallStandin(const std::string& root, const std::string& folder,
                                  const std::string& standin = "vddk") {
  const std::filesystem::path dir = std::filesystem::path(root) / folder;
  std::filesystem::create_directories(dir);
  const std::filesystem::path file = dir / "vixDiskLib.dll";
  std::filesystem::copy_file(standin_path(standin), file, std::filesystem::copy_options::overwrite_existing);
  return file.string();
}

class standin_control_t {
 public:
  explicit standin_control_t(const std::string& file)
      : m_module(std::make_shared<win::win_module_t>(util::utf8_to_wstr(file))) {}

  template <class Function, class... Args>
  auto Call(const char* name, Args... args) {
    return m_module->GetProc<Function>(name)(args...);
  }

  void Reset(const std::string& root) { Call<void (*)(const char*)>("standin_vddk_reset", root.c_str()); }
  void SetTransport(const std::string& mode) { Call<void (*)(const char*)>("standin_vddk_set_transport", mode.c_str()); }
  void SetAvailableTransports(const std::string& modes) {
    Call<void (*)(const char*)>("standin_vddk_set_available_transports", modes.c_str());
  }
  void HoldCall(const std::string& function, int number) {
    Call<void (*)(const char*, int)>("standin_vddk_hold_call", function.c_str(), number);
  }
  bool WaitCallHeld(const std::string& function, int number, int ms) {
    return Call<bool (*)(const char*, int, int)>("standin_vddk_wait_call_held", function.c_str(), number, ms);
  }
  void ReleaseCall(const std::string& function, int number) {
    Call<void (*)(const char*, int)>("standin_vddk_release_call", function.c_str(), number);
  }
  void SetAsyncStatus(vix_error_t status) { Call<void (*)(vix_error_t)>("standin_vddk_set_async_status", status); }
  void Fail(const std::string& function, int number, vix_error_t error) {
    Call<void (*)(const char*, int, vix_error_t)>("standin_vddk_fail", function.c_str(), number, error);
  }
  void SetErrorText(vix_error_t error, const std::string& text) {
    Call<void (*)(vix_error_t, const char*)>("standin_vddk_set_error_text", error, text.c_str());
  }
  void Block(const std::string& function) { Call<void (*)(const char*)>("standin_vddk_block", function.c_str()); }
  bool WaitBlocked(int ms) { return Call<bool (*)(int)>("standin_vddk_wait_blocked", ms); }
  void Release() { Call<void (*)()>("standin_vddk_release"); }
  void DriveLog(int which, const std::string& text) {
    Call<void (*)(int, const char*)>("standin_vddk_drive_log", which, text.c_str());
  }
  std::uint64_t ThreadId() { return Call<std::uint64_t (*)()>("standin_vddk_thread_id"); }

  std::vector<recorded_call_t> Calls() {
    using call_fn_t = std::size_t (*)(int, char*, std::size_t, std::uint64_t*, std::uint8_t*, std::size_t);
    const int count = Call<int (*)()>("standin_vddk_call_count");
    std::vector<recorded_call_t> calls;
    for (int i = 0; i < count; ++i) {
      char text[512] = {};
      recorded_call_t call;
      std::uint8_t params[128] = {};
      const std::size_t n = Call<call_fn_t>("standin_vddk_call", i, text, sizeof(text), &call.thread, params,
                                            sizeof(params));
      call.text = text;
      call.params.assign(params, params + std::min<std::size_t>(n, sizeof(params)));
      calls.push_back(std::move(call));
    }
    return calls;
  }
  // The recorded calls whose text begins with `name` and a blank.
  std::vector<recorded_call_t> CallsOf(const std::string& name) {
    std::vector<recorded_call_t> found;
    for (recorded_call_t& call : Calls()) {
      if (call.text.rfind(name + " ", 0) == 0) found.push_back(std::move(call));
    }
    return found;
  }

 private:
  std::shared_ptr<win::win_module_t> m_module;
};

}  // namespace testsupport::vddk
