// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/shared/extfs/ext_fs.h"

#include <mutex>
#include <utility>

#include "core/exc/exceptions.h"
#include "core/util/path_text.h"

namespace stglib::shared {

namespace {

// Guards the flag and the pointer together, so a reader cannot see one updated without the other.
std::mutex g_handlerMutex;
// Kept apart from the pointer because a null handler may be installed: that state returns null
// from InstalledExtFileHandler, while no installation at all throws.
bool g_handlerInstalled = false;
std::shared_ptr<IExtFileHandler> g_handler;

}  // namespace

void InstallExtFileHandler(std::shared_ptr<IExtFileHandler> handler) {
  const std::lock_guard<std::mutex> lock(g_handlerMutex);
  g_handler = std::move(handler);
  g_handlerInstalled = true;
}

void UninstallExtFileHandler() {
  const std::lock_guard<std::mutex> lock(g_handlerMutex);
  g_handler.reset();
  g_handlerInstalled = false;
}

std::shared_ptr<IExtFileHandler> InstalledExtFileHandler() {
  const std::lock_guard<std::mutex> lock(g_handlerMutex);
  if (!g_handlerInstalled) throw exc::runtime_exc_t("StgLib context is not initialized.");
  // Returns a shared reference, so a handler in use outlives an uninstall on another thread.
  return g_handler;
}

std::string GetExtFsRootFolder(const std::string& storageHostPath) {
  std::string folder;
  std::string name;
  util::fs_split_path(storageHostPath, folder, name);
  return folder;
}

std::string ResolveExtFileHostPath(const std::string& rootFolder, const std::optional<std::string>& absolutePath,
                                   const std::optional<std::string>& relativePath) {
  // The absolute path wins when both are given. Presence is what counts: an empty string that is
  // set is still returned.
  if (absolutePath) return *absolutePath;
  if (relativePath) return util::fs_path_combine(rootFolder, *relativePath);
  throw exc::runtime_exc_t("Path to external fib is not specified.");
}

}  // namespace stglib::shared
