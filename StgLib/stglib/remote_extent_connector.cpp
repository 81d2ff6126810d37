// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/remote_extent_connector.h"

#include <mutex>
#include <utility>

namespace stglib {

namespace {

// Keeps one connector for the whole process behind a mutex. Asking returns a shared pointer copied
// under the lock, so a caller's connector outlives its replacement or removal here.
std::mutex g_connectorMutex;
std::shared_ptr<IRemoteExtentConnector> g_connector;

}  // namespace

void InstallRemoteExtentConnector(std::shared_ptr<IRemoteExtentConnector> connector) {
  const std::lock_guard<std::mutex> lock(g_connectorMutex);
  g_connector = std::move(connector);
}

std::shared_ptr<IRemoteExtentConnector> InstalledRemoteExtentConnector() {
  const std::lock_guard<std::mutex> lock(g_connectorMutex);
  return g_connector;
}

}  // namespace stglib
