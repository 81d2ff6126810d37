// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/win/debug_output_sender.h"

#include <string>

#include <gtest/gtest.h>

// <windows.h> first, through the header that undoes its renaming macros.
#include "core/win/windows_api.h"
#include <winsock2.h>

#include "core/win/winsock.h"
#include "tests/core/win/scoped_test_key.h"
#include "tests/support/time_bounds.h"

namespace {

// A UDP socket of the test's own on 127.0.0.1, port 0.
class udp_listener_t {
 public:
  udp_listener_t() {
    win::EnsureWinsock();
    m_socket = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(m_socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    int length = sizeof(address);
    getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    // Every wait is bounded: a datagram that never comes fails the test.
    const DWORD timeout = static_cast<DWORD>(testsupport::seconds_bound(5).count() * 1000);
    setsockopt(m_socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof(timeout));
  }
  ~udp_listener_t() { closesocket(m_socket); }

  std::uint16_t port() const { return m_port; }

  // The next datagram, or "<none>" after the time bound.
  std::string Receive() {
    char buffer[2048];
    const int n = recv(m_socket, buffer, sizeof(buffer), 0);
    return n < 0 ? "<none>" : std::string(buffer, static_cast<std::size_t>(n));
  }

  // Sends a datagram to itself: what arrives before it was sent before it.
  void Mark(const std::string& text) {
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(m_port);
    sendto(m_socket, text.data(), static_cast<int>(text.size()), 0, reinterpret_cast<const sockaddr*>(&to),
           sizeof(to));
  }

 private:
  SOCKET m_socket = INVALID_SOCKET;
  std::uint16_t m_port = 0;
};

TEST(WinRegistryDebugOutput, RecordsGoAsOneDatagramEachToThePlantedEndpoint) {
  const test::scoped_test_key_t root(L"DebugOutput");
  udp_listener_t listener;
  ASSERT_EQ(root.SetDword(L"ExtLogEnabled", 1), ERROR_SUCCESS);
  ASSERT_EQ(root.SetText(L"ExtLogHost", L"127.0.0.1"), ERROR_SUCCESS);
  ASSERT_EQ(root.SetDword(L"ExtLogPort", listener.port()), ERROR_SUCCESS);

  win::debug_output_sender_t sender(root.path());
  EXPECT_FALSE(sender.IsEnabled());  // read with the socket, at the first record
  sender.Send("[19.12.2026 10:00:00.000] <    12> dbg| first\r\n");
  EXPECT_TRUE(sender.IsEnabled());
  EXPECT_EQ(sender.GetEndpoint(), "127.0.0.1:" + std::to_string(listener.port()));
  sender.Send("second");
  EXPECT_EQ(listener.Receive(), "[19.12.2026 10:00:00.000] <    12> dbg| first\r\n");
  EXPECT_EQ(listener.Receive(), "second");
}

TEST(WinRegistryDebugOutput, NothingIsSentWhenTheSettingsDoNotEnableIt) {
  const test::scoped_test_key_t root(L"DebugOutputOff");
  udp_listener_t listener;
  ASSERT_EQ(root.SetText(L"ExtLogHost", L"127.0.0.1"), ERROR_SUCCESS);
  ASSERT_EQ(root.SetDword(L"ExtLogPort", listener.port()), ERROR_SUCCESS);

  const struct {
    const char* label;
    LONG (*plant)(const test::scoped_test_key_t&);
  } cases[] = {
      {"disabled", [](const test::scoped_test_key_t& k) { return k.SetDword(L"ExtLogEnabled", 0); }},
      // A flag that cannot be read leaves it off, host and port read or not.
      {"flag of the wrong type",
       [](const test::scoped_test_key_t& k) { return k.SetText(L"ExtLogEnabled", L"1"); }},
      {"flag missing", [](const test::scoped_test_key_t& k) { return LONG(ERROR_SUCCESS); }},
  };
  for (const auto& c : cases) {
    RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, root.path().c_str(), L"ExtLogEnabled");
    ASSERT_EQ(c.plant(root), ERROR_SUCCESS) << c.label;
    win::debug_output_sender_t sender(root.path());
    sender.Send(std::string("not sent: ") + c.label);
    EXPECT_FALSE(sender.IsEnabled()) << c.label;
    listener.Mark(c.label);
    EXPECT_EQ(listener.Receive(), c.label);
  }
  // No key at all: the default endpoint, disabled.
  win::debug_output_sender_t missing(root.path() + L"\\Absent");
  missing.Send("not sent either");
  EXPECT_FALSE(missing.IsEnabled());
  EXPECT_EQ(missing.GetEndpoint(), "127.0.0.1:37183");
}

}  // namespace
