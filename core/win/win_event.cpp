// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/win/win_event.h"

#include <cstdio>

#include "core/exc/rethrow.h"
#include "core/exc/win_sys_exc.h"
#include "core/win/windows_api.h"

namespace win {

std::uint32_t capped_wait_ms(std::uint32_t timeoutMs) { return timeoutMs == kInfinite ? kLongestWaitMs : timeoutMs; }

win_event_t::win_event_t(bool initialState) { Create(true, initialState); }

void win_event_t::Create(bool manualReset, bool initialState) {
  const HANDLE created = CreateEventA(nullptr, manualReset ? TRUE : FALSE, initialState ? TRUE : FALSE, nullptr);
  if (created == nullptr) throw exc::win_sys_exc_t("Cannot create an event object.", static_cast<std::int32_t>(GetLastError()));
  m_handle.Reset(created);
}

void win_event_t::Set() {
  try {
    if (!SetEvent(m_handle.Get()))
      throw exc::win_sys_exc_t("SetEvent() function call failed.", static_cast<std::int32_t>(GetLastError()));
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Cannot set an event object to the signaled state.", e);
  }
}

void win_event_t::Reset() {
  try {
    if (!ResetEvent(m_handle.Get()))
      throw exc::win_sys_exc_t("ResetEvent() function call failed.", static_cast<std::int32_t>(GetLastError()));
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Cannot set an event object to the unsignaled state.", e);
  }
}

bool win_event_t::Wait(std::uint32_t timeoutMs) {
  const DWORD result = WaitForSingleObject(m_handle.Get(), capped_wait_ms(timeoutMs));
  if (result == WAIT_OBJECT_0) return true;
  if (result == WAIT_TIMEOUT) return false;
  throw exc::win_sys_exc_t(static_cast<std::int32_t>(GetLastError()));
}

std::int32_t wait_for_any_event(handle_t first, handle_t second, std::uint32_t timeoutMs) {
  const HANDLE handles[2] = {first, second};
  const DWORD result = WaitForMultipleObjects(2, handles, FALSE, timeoutMs);
  if (result == WAIT_OBJECT_0) return 0;
  if (result == WAIT_OBJECT_0 + 1) return 1;
  if (result == WAIT_TIMEOUT) return -1;
  if (result == WAIT_FAILED)
    throw exc::win_sys_exc_t("Failed to wait for multiple events", static_cast<std::int32_t>(GetLastError()));
  char hex[16];
  std::snprintf(hex, sizeof hex, "%08lx", static_cast<unsigned long>(result));
  throw exc::runtime_exc_t(std::string("Unexpected {WaitForMultipleObjects} result: 0x") + hex);
}

}  // namespace win
