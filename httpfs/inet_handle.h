// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace fslib::httpfs {

// Owns one WinINet handle (an HINTERNET; null when empty) and closes it
// exactly once. Not copyable; a request handed between objects is held
// through a shared pointer to its owner.
class inet_handle_t {
 public:
  inet_handle_t() = default;
  // Closes a held handle, ignoring the result.
  ~inet_handle_t();
  inet_handle_t(const inet_handle_t&) = delete;
  inet_handle_t& operator=(const inet_handle_t&) = delete;

  // Into an empty owner only ("Failed to assign HINTERNET handle to handle
  // object." otherwise); a null handle leaves the owner empty.
  void Attach(void* handle);
  // exc::win_sys_exc_t "Failed to close wininet handle." on failure, the
  // handle then kept; an empty owner does nothing.
  void Close();

  void* Get() const { return m_handle; }
  explicit operator bool() const { return m_handle != nullptr; }

 private:
  void* m_handle = nullptr;
};

}  // namespace fslib::httpfs
