// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/win/debug_output_sender.h"

#include <algorithm>
#include <exception>

// <windows.h> first, through the header that undoes its renaming macros.
#include "core/win/windows_api.h"
#include <winsock2.h>
#include <ws2tcpip.h>

#include "core/util/format.h"
#include "core/util/text_conv.h"
#include "core/win/win_reg_key.h"
#include "core/win/winsock.h"

namespace win {

debug_output_sender_t::debug_output_sender_t(std::wstring settingsKey)
    : m_settingsKey(std::move(settingsKey)), m_socket(INVALID_SOCKET), m_address(htonl(INADDR_LOOPBACK)) {}

debug_output_sender_t::~debug_output_sender_t() {
  if (m_socket != INVALID_SOCKET) closesocket(static_cast<SOCKET>(m_socket));
}

std::string debug_output_sender_t::GetEndpoint() const {
  in_addr address = {};
  address.s_addr = m_address;
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &address, text, sizeof(text));
  return std::string(text) + ":" + util::to_str(m_port);
}

void debug_output_sender_t::ReadSettings() {
  try {
    win_reg_key_t key;
    const LONG status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, m_settingsKey.c_str(), 0, KEY_READ, &key);
    if (status != ERROR_SUCCESS) return;  // the endpoint stays disabled
    std::uint32_t enabled = 0;
    bool enabledRead = false;
    try {
      enabledRead = key.TryGetDword(std::string("ExtLogEnabled"), enabled);
    } catch (const std::exception&) {
    }
    if (enabledRead) {
      m_enabled = enabled != 0;
      if (!m_enabled) return;
    }
    // Each of the two keeps its default when it cannot be read.
    try {
      std::string host;
      in_addr address = {};
      if (key.TryGetString(std::string("ExtLogHost"), host) && inet_pton(AF_INET, host.c_str(), &address) == 1) {
        m_address = address.s_addr;
      }
    } catch (const std::exception&) {
    }
    try {
      std::uint32_t port = 0;
      if (key.TryGetDword(std::string("ExtLogPort"), port)) m_port = static_cast<std::uint16_t>(port);
    } catch (const std::exception&) {
    }
  } catch (...) {
  }
}

void debug_output_sender_t::Send(const std::string& text) {
  OutputDebugStringA(text.c_str());
  try {
    if (m_socket == INVALID_SOCKET) {
      EnsureWinsock();
      const SOCKET created = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
      if (created == INVALID_SOCKET) return;  // tried again with the next record
      m_socket = created;
      ReadSettings();
    }
    if (!m_enabled) return;
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = m_address;
    to.sin_port = htons(m_port);
    // A record too long for one datagram is lost, as a failed send is.
    sendto(static_cast<SOCKET>(m_socket), text.data(), static_cast<int>(std::min<std::size_t>(text.size(), 65536)), 0,
           reinterpret_cast<const sockaddr*>(&to), sizeof(to));
  } catch (...) {
  }
}

}  // namespace win
