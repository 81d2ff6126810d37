// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/win/winsock.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

// <windows.h> first, through the header that undoes its renaming macros.
#include "core/win/windows_api.h"
#include <winsock2.h>

namespace {

TEST(Winsock, StartedOnceFromAnyThreadBeforeTheFirstSocket) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([] { win::EnsureWinsock(); });
  for (std::thread& t : threads) t.join();
  win::EnsureWinsock();

  const SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  ASSERT_NE(s, INVALID_SOCKET) << WSAGetLastError();
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0) << WSAGetLastError();
  closesocket(s);
}

}  // namespace
