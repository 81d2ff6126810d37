// SPDX-License-Identifier: GPL-3.0-or-later
#include <pthread.h>

#include <cerrno>
#include <mutex>
#include <thread>

#include "core/exc/win_sys_exc.h"
#include "core/synch/platform_thread.h"
#include "core/util/text_conv.h"
#include "core/win/windows_api.h"

namespace synch {
namespace {

constexpr DWORD kSetThreadNameException = 0x406D1388;

// The record a debugger reads the name from.
#pragma pack(push, 8)
struct thread_name_info_t {
  DWORD type;  // 0x1000
  LPCSTR name;
  DWORD threadId;  // -1: the calling thread
  DWORD flags;
};
#pragma pack(pop)

// Without a debugger nobody would handle the naming exception and the
// process would end; this handler continues past it in any case.
LONG CALLBACK ContinueAfterNaming(PEXCEPTION_POINTERS info) {
  return info->ExceptionRecord->ExceptionCode == kSetThreadNameException ? EXCEPTION_CONTINUE_EXECUTION
                                                                         : EXCEPTION_CONTINUE_SEARCH;
}

using set_description_t = HRESULT(WINAPI*)(HANDLE, PCWSTR);

// Older systems lack it: looked up by name once, at start-up. A look-up on
// a starting thread would take the loader lock there, which the threads
// that end at the same moment hold while their destructors run.
set_description_t LookUpSetDescription() {
  const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  return kernel != nullptr ? reinterpret_cast<set_description_t>(
                                 reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription")))
                           : nullptr;
}

const set_description_t g_setDescription = LookUpSetDescription();

}  // namespace

// On the compiler's own threads (winpthreads), whose per-thread state the
// C++ library keeps; threads of _beginthreadex hung at their end when many
// ended at once.
struct platform_thread_t::state_t {
  std::mutex mutex;
  std::thread thread;
  unsigned id = 0;
  bool joined = false;
};

platform_thread_t::platform_thread_t(const thread_t::thread_exec_proc_t& record)
    : m_state(std::make_unique<state_t>()) {
  m_state->thread = std::thread([record] {
    // terminate() ends the thread where it stands, as the system would,
    // but through the thread library, whose records of it stay whole.
    pthread_setcanceltype(PTHREAD_CANCEL_ASYNCHRONOUS, nullptr);
    record();
  });
  m_state->id = GetThreadId(pthread_gethandle(m_state->thread.native_handle()));
}

platform_thread_t::~platform_thread_t() {
  if (m_state->thread.joinable()) m_state->thread.detach();
}

std::uint64_t platform_thread_t::native_id() const { return m_state->id; }

void platform_thread_t::join() {
  std::lock_guard<std::mutex> guard(m_state->mutex);
  if (m_state->joined) return;
  if (m_state->id == GetCurrentThreadId()) throw_system_error(EDEADLK, "boost thread: trying joining itself");
  m_state->thread.join();
  m_state->joined = true;
}

void platform_thread_t::cancel_and_join() {
  std::lock_guard<std::mutex> guard(m_state->mutex);
  if (m_state->joined) return;
  const std::string id = util::to_str(native_id());
  const int rc = pthread_cancel(m_state->thread.native_handle());
  if (rc != 0) throw exc::win_sys_exc_t("Failed to terminate thread %1", id, rc);
  m_state->thread.join();
  m_state->joined = true;
}

void on_platform_thread_start(const std::string& role) {
  if (const set_description_t setDescription = g_setDescription) {
    if (SUCCEEDED(setDescription(GetCurrentThread(), util::utf8_to_wstr(role).c_str()))) return;
  }
  set_current_thread_name(role);
}

void set_current_thread_name(const std::string& name) {
  if (!IsDebuggerPresent()) return;
  thread_name_info_t info{0x1000, name.c_str(), static_cast<DWORD>(-1), 0};
  PVOID handler = AddVectoredExceptionHandler(1, &ContinueAfterNaming);
  RaiseException(kSetThreadNameException, 0, sizeof(info) / sizeof(ULONG_PTR),
                 reinterpret_cast<const ULONG_PTR*>(&info));
  if (handler != nullptr) RemoveVectoredExceptionHandler(handler);
}

}  // namespace synch
