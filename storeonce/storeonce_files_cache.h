// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/util/str_helpers.h"

// The files cache lets everything that opens one StoreOnce file at the same
// time share one file object, and so one data session, and refuses a second
// writer. It holds weak references only: a file closes with its last user
// and the next open opens it again. The lock is held for a whole open,
// session set-up included, so two threads asking for one path get one object.
namespace storeonce {

class CStoreOncePath;
class IStoreOnceFile;
struct CStoreOnceCredentials;

namespace cache {

class CStoreOnceWeakFilesCache {
 public:
  std::shared_ptr<IStoreOnceFile> OpenRead(const std::shared_ptr<const CStoreOncePath>& path,
                                           const std::shared_ptr<const CStoreOnceCredentials>& credentials);
  // "File already opened for write. Path: %1" while another writer lives.
  // A file held only for reading is handed over writable and recorded as
  // the writer, so it flushes at its end.
  std::shared_ptr<IStoreOnceFile> OpenWrite(const std::shared_ptr<const CStoreOncePath>& path,
                                            const std::shared_ptr<const CStoreOnceCredentials>& credentials,
                                            bool lowBandwidth);

 private:
  struct no_case_less_t {
    bool operator()(const std::wstring& a, const std::wstring& b) const { return util::str_compare_no_case(a, b) < 0; }
  };
  using files_t = std::map<std::wstring, std::weak_ptr<IStoreOnceFile>, no_case_less_t>;

  std::recursive_mutex m_lock;
  files_t m_opened;
  files_t m_writers;
};

}  // namespace cache
}  // namespace storeonce
