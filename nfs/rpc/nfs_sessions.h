// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The two ways to a ready session on a share: each call builds its factories
// anew and shares nothing with another call.
namespace nfs {

class IRpcSession;

// An asynchronous session; its root information is stored in the library
// context. "Failed to create Async NFS RPC session. Host: [%1], Mount path: [%2]".
std::shared_ptr<IRpcSession> CreateAsyncNfsSession(const std::string& host, const std::string& mountPath,
                                                   std::vector<std::uint8_t>& rootHandle);
// A reconnectable session over asynchronous ones. "Failed to create
// Reconnectable NFS RPC session. Host: [%1], Mount path: [%2]".
std::shared_ptr<IRpcSession> CreateReconnectableNfsSession(const std::string& host, const std::string& mountPath,
                                                           std::vector<std::uint8_t>& rootHandle);

}  // namespace nfs
