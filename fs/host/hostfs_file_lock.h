// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <string>

#include "core/io/host_file.h"

namespace logging {
class channel_t;
}

namespace fslib::hostfs {

// A whole-file lock between processes, held for the life of the object; it
// keeps the file open for as long as it lives. Linux: an advisory lock
// (flock) of the open file description, so a second open of the same file in
// this process is kept out as well. Windows: a byte-range lock over the whole
// file (LockFileEx), which other handles meet on their reads and writes. Not a
// lock between threads.
class hostfs_file_lock_t {
 public:
  // Takes a non-blocking exclusive lock. A file already locked elsewhere
  // fails with exc::file_locked_exc_t; any other refusal with the system
  // error: an open "without write share" must not report success while
  // another holder can still write.
  explicit hostfs_file_lock_t(io::host_file_ptr_t file);
  // Removes the lock; a failure is logged, never thrown.
  ~hostfs_file_lock_t();
  hostfs_file_lock_t(const hostfs_file_lock_t&) = delete;
  hostfs_file_lock_t& operator=(const hostfs_file_lock_t&) = delete;

  // How the two steps report: the channel of their trace scopes, whether a
  // file system that keeps no locks (ENOLCK) counts as locked after a
  // warning, and the texts of other failures ("%1" the path).
  struct policy_t {
    const logging::channel_t* channel;
    bool noLocksIsLocked;
    std::string lockFailure;
    std::string unlockFailure;
  };
  // The file-system back-end's: "fs " channel, ENOLCK is a failure, "flock(%1) has failed." for both.
  static policy_t DefaultPolicy();

  // The general form of the two steps. Apply throws as the constructor
  // does; Remove does nothing when no lock is held.
  static bool Apply(const std::string& path, const io::host_file_ptr_t& file, bool exclusive);
  static void Remove(const std::string& path, const io::host_file_ptr_t& file, bool locked);
  static bool Apply(const std::string& path, const io::host_file_ptr_t& file, bool exclusive,
                    const policy_t& policy);
  static void Remove(const std::string& path, const io::host_file_ptr_t& file, bool locked,
                     const policy_t& policy);

  bool IsLocked() const { return m_locked; }
  const std::string& GetPath() const { return m_path; }

 private:
  std::string m_path;
  io::host_file_ptr_t m_file;
  bool m_locked = false;
};

using hostfs_file_lock_ptr_t = std::shared_ptr<hostfs_file_lock_t>;

}  // namespace fslib::hostfs
