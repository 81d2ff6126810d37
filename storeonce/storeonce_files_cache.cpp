// SPDX-License-Identifier: GPL-3.0-or-later
#include "storeonce/storeonce_files_cache.h"

#include "core/exc/exceptions.h"
#include "core/util/format.h"
#include "logging/channels.h"
#include "logging/trace.h"
#include "storeonce/storeonce_file.h"
#include "storeonce/storeonce_path.h"

namespace storeonce::cache {
namespace {

std::string OpenText(const CStoreOncePath& path) {
  return util::str_format_numbered("Opening file with cache. Path: %1", path.ToLogText());
}

}  // namespace

std::shared_ptr<IStoreOnceFile> CStoreOnceWeakFilesCache::OpenRead(
    const std::shared_ptr<const CStoreOncePath>& path, const std::shared_ptr<const CStoreOnceCredentials>& credentials) {
  logging::trace_t scope(logging::channels::storeonce(), OpenText(*path));
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  const std::wstring key = path->ToString();
  const auto found = m_opened.find(key);
  if (found != m_opened.end()) {
    if (auto file = found->second.lock()) {
      scope.finish_with_message("File will return from cache.");
      return file;
    }
  }
  auto file = OpenForRead(path, credentials);
  m_opened[key] = file;
  scope.finish_with_message("File opened with cache.");
  return file;
}

std::shared_ptr<IStoreOnceFile> CStoreOnceWeakFilesCache::OpenWrite(
    const std::shared_ptr<const CStoreOncePath>& path, const std::shared_ptr<const CStoreOnceCredentials>& credentials,
    bool lowBandwidth) {
  logging::trace_t scope(logging::channels::storeonce(), OpenText(*path));
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  const std::wstring key = path->ToString();
  const auto writer = m_writers.find(key);
  if (writer != m_writers.end()) {
    if (!writer->second.expired()) {
      throw exc::runtime_exc_t(
          util::str_format_numbered("File already opened for write. Path: %1", path->ToLogText()));
    }
    m_writers.erase(writer);
  }
  const auto found = m_opened.find(key);
  if (found != m_opened.end()) {
    if (auto file = found->second.lock()) {
      // A reader's file becomes the writer: it must flush at its end, and
      // a second writer must find it.
      if (auto* own = dynamic_cast<CStoreOnceFile*>(file.get())) own->MakeWritable();
      m_writers[key] = file;
      scope.finish_with_message("File will return from cache.");
      return file;
    }
  }
  auto file = OpenForReadWrite(path, credentials, lowBandwidth);
  m_opened[key] = file;
  m_writers[key] = file;
  scope.finish_with_message("File opened with cache.");
  return file;
}

}  // namespace storeonce::cache
