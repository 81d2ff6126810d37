// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>

namespace disklib::vddk::api {

// The connection record a logon specification gives the library's
// connection calls; an empty text stands for an absent value.
struct SVddkConnectParams {
  // "moref=" and the VM's managed-object reference, or empty.
  std::string vmxSpec;
  // "uuid:" and the VM's UUID, or empty.
  std::string vmSearch;
  std::string serverName;
  std::string userName;
  std::string password;
  std::string thumbPrint;
  std::uint32_t port = 0;
};

}  // namespace disklib::vddk::api
