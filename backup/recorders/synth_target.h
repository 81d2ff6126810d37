// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <memory>

namespace cnt {
class CPropsDictionary;
}
namespace io {
class CRepositoryThrottlingCtx;
}
namespace stglib::cache {
class CStgsCache;
}
namespace stglib::tstg {
class IFolder;
class IStg;
}  // namespace stglib::tstg

namespace backup {

// What the operations of a synthetic recorder share: the target storage, the openers of the
// backup folder and of the rollback folder (each opens anew and fails with the recorder's own
// trace line), and what opens the storages of source folders. Filled by the recorder per call.
struct SSynthTarget {
  using folder_opener_t = std::function<std::shared_ptr<stglib::tstg::IFolder>()>;

  std::shared_ptr<stglib::tstg::IStg> storage;
  folder_opener_t openFolder;
  // Called only when hasRollback is set.
  folder_opener_t openRollbackFolder;
  bool hasRollback = false;
  // The properties an entry the operation puts into the rollback carries: the run's mark added.
  std::function<std::shared_ptr<cnt::CPropsDictionary>(const cnt::CPropsDictionary*)> asRollbackEntry;
  std::shared_ptr<stglib::cache::CStgsCache> cache;
  std::shared_ptr<io::CRepositoryThrottlingCtx> openParams;

  std::shared_ptr<stglib::tstg::IFolder> OpenFolder() const;
  // Empty without a rollback.
  std::shared_ptr<stglib::tstg::IFolder> OpenRollbackFolder() const;
};

}  // namespace backup
