// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>

#include "StgLib/stglib/stg_path.h"
#include "core/io/host_file.h"

namespace stglib::shared {

// One path's entry in the process-wide lock table.
struct SStgFileLock {
  // Host storage files of this process that hold the lock; at least 1.
  std::int64_t counter = 0;
  bool exclusive = false;
  // Taken by ApplySoleLock: only the sole holder's own files count in (ApplyLock).
  bool sole = false;
  // The host file whose descriptor holds the system lock. The lock lives and dies with that
  // descriptor, so the record keeps the file open until the last holder of the path goes, even
  // when the file that locked it is closed first.
  io::host_file_ptr_t lockingFile;
};

// Takes the advisory lock of the storage path for a host file: shared when the file was opened
// read-only, exclusive otherwise, non-blocking. Counted per effective path within the process:
// only the first holder asks the system. A shared request for a path held exclusive counts; an
// exclusive request for a path held shared fails ("Unable to acquire exclusive lock on file
// [%1]."). Another process's lock gives exc::file_locked_exc_t.
void ApplyLock(const stglib::CStgPath& path, const io::host_file_ptr_t& file);
// ApplyLock for a holder from outside the work of a sole holder (a reader that must not see it
// half done): a path under ApplySoleLock gives exc::file_locked_exc_t, also in this process.
void ApplyOutsideLock(const stglib::CStgPath& path, const io::host_file_ptr_t& file);
// Takes the exclusive lock of the path for work that no other open may see half done (the
// in-place upgrade rewriting the head of the file, the repair putting it back): unlike ApplyLock,
// a holder in this process keeps it out too, so two threads cannot both count in. Any holder of
// the path, here or in another process, gives exc::file_locked_exc_t. Exclusive whatever the
// file's access mode; released with RemoveLock.
void ApplySoleLock(const stglib::CStgPath& path, const io::host_file_ptr_t& file);
// Drops one holder; the last one unlocks the locking file's descriptor. "No lock for file [%1]
// was found." when the path has no record.
void RemoveLock(const stglib::CStgPath& path, const io::host_file_ptr_t& file);

// The counter of the path's record, 0 when there is none.
std::int64_t GetLockCounter(const stglib::CStgPath& path);

}  // namespace stglib::shared
