// SPDX-License-Identifier: GPL-3.0-or-later
#include "httpfs/inet_handle.h"

#include "core/win/windows_api.h"
#include <wininet.h>

#include "core/exc/exceptions.h"
#include "core/exc/win_sys_exc.h"

namespace fslib::httpfs {

// Holds one raw handle, with null as the sign for empty. Close clears the pointer after a
// successful close and not before, so a handle that failed to close is tried once more by the
// destructor.
inet_handle_t::~inet_handle_t() {
  if (m_handle != nullptr) ::InternetCloseHandle(m_handle);
}

void inet_handle_t::Attach(void* handle) {
  if (m_handle != nullptr) throw exc::runtime_exc_t("Failed to assign HINTERNET handle to handle object.");
  m_handle = handle;
}

void inet_handle_t::Close() {
  if (m_handle == nullptr) return;
  if (!::InternetCloseHandle(m_handle))
    throw exc::win_sys_exc_t("Failed to close wininet handle.", static_cast<std::int32_t>(::GetLastError()));
  m_handle = nullptr;
}

}  // namespace fslib::httpfs
