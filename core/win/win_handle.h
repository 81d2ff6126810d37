// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>

namespace win {

// The system's HANDLE, without <windows.h>.
using handle_t = void*;

// Owns one kernel handle and closes it when released. Null and
// INVALID_HANDLE_VALUE both mean "not set". No lock: one thread at a time,
// or guarded by its owner.
class win_handle_t {
 public:
  win_handle_t() = default;
  explicit win_handle_t(handle_t handle) : m_handle(handle) {}
  ~win_handle_t() { Close(); }
  win_handle_t(const win_handle_t&) = delete;
  win_handle_t& operator=(const win_handle_t&) = delete;

  // Null: nothing. INVALID_HANDLE_VALUE: cleared without a system call.
  // Otherwise CloseHandle (its result not examined), then cleared.
  void Close() noexcept;
  // "Handle object is not initialized." when not set.
  handle_t Get() const;
  // "Handle object is already initialized." when set; callers check before
  // they store a new handle.
  void CheckNotInitialized() const;
  bool IsSet() const { return IsValid(m_handle); }
  // Stores a handle; one held before is closed first.
  void Reset(handle_t handle) noexcept;
  // Gives up ownership without closing.
  handle_t Release() noexcept;

  static bool IsValid(handle_t handle);

 private:
  handle_t m_handle = nullptr;
};

// Shared ownership: the last reference closes the handle. Should the
// pointer's bookkeeping fail to allocate, the holder closes the handle
// before the failure propagates.
std::shared_ptr<win_handle_t> make_shared_handle(handle_t handle);

}  // namespace win
