// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace win {

// What the receiver of the debug channel does with a record in the Windows
// build: hands it to the debugger output and, when the settings key says
// so, sends it as one UDP datagram to an external log endpoint. The socket
// is made at the first record and again at each later one while making it
// fails; the settings are read each time it has just been made. Nothing of
// this ever throws. Not locked: the log calls it under its own lock.
class debug_output_sender_t {
 public:
  // Where the endpoint settings live under HKEY_LOCAL_MACHINE.
  static constexpr const wchar_t* kSettingsKey = L"SOFTWARE\\KolvA\\Kolva NFS";
  static constexpr std::uint16_t kDefaultPort = 37183;

  explicit debug_output_sender_t(std::wstring settingsKey = kSettingsKey);
  ~debug_output_sender_t();
  debug_output_sender_t(const debug_output_sender_t&) = delete;
  debug_output_sender_t& operator=(const debug_output_sender_t&) = delete;

  void Send(const std::string& text);

  bool IsEnabled() const { return m_enabled; }
  // The endpoint as "a.b.c.d:port".
  std::string GetEndpoint() const;

 private:
  void ReadSettings();

  std::wstring m_settingsKey;
  std::uintptr_t m_socket;
  bool m_enabled = false;
  std::uint32_t m_address;  // network order
  std::uint16_t m_port = kDefaultPort;
};

}  // namespace win
