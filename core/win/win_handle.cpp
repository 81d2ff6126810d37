// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/win/win_handle.h"

#include "core/exc/exceptions.h"
#include "core/win/windows_api.h"

namespace win {

bool win_handle_t::IsValid(handle_t handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }

void win_handle_t::Close() noexcept {
  if (m_handle == nullptr) return;
  if (m_handle != INVALID_HANDLE_VALUE) CloseHandle(m_handle);
  m_handle = nullptr;
}

handle_t win_handle_t::Get() const {
  if (!IsValid(m_handle)) throw exc::runtime_exc_t("Handle object is not initialized.");
  return m_handle;
}

void win_handle_t::CheckNotInitialized() const {
  if (IsValid(m_handle)) throw exc::runtime_exc_t("Handle object is already initialized.");
}

void win_handle_t::Reset(handle_t handle) noexcept {
  Close();
  m_handle = handle;
}

handle_t win_handle_t::Release() noexcept {
  handle_t handle = m_handle;
  m_handle = nullptr;
  return handle;
}

std::shared_ptr<win_handle_t> make_shared_handle(handle_t handle) {
  // A failed allocation of the control block deletes the holder, which
  // closes the handle, before std::bad_alloc leaves.
  return std::shared_ptr<win_handle_t>(new win_handle_t(handle));
}

}  // namespace win
