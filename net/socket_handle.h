// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

// A socket as net's headers hold it, without the system's socket headers
// (net/socket_api.h, for sources only, has those): an int descriptor on
// Linux, Winsock's 64-bit SOCKET on Windows.
namespace net::sock {

#ifdef _WIN32
using handle_t = std::uintptr_t;
inline constexpr handle_t kNoSocket = ~handle_t{0};
#else
using handle_t = int;
inline constexpr handle_t kNoSocket = -1;
#endif

}  // namespace net::sock
