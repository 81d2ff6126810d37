// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/shared/stgfile/stg_file_lock.h"

#include <map>
#include <mutex>
#include <string>

#include "StgLib/stglib/shared/stgfile/stg_host_file.h"
#include "core/exc/exceptions.h"
#include "fs/host/hostfs_file_lock.h"
#include "logging/channels.h"

namespace stglib::shared {

namespace {

// Never taken while a host storage file's mutex is held; the system request made under it does
// not block.
struct lock_table_t {
  std::mutex mutex;
  std::map<std::string, SStgFileLock> records;
};

// Never destroyed: a storage file released while the process's statics go (one held by a context
// left to the exit of the process) must still find it. What it holds at exit goes with the process.
lock_table_t& LockTable() {
  static lock_table_t* const table = new lock_table_t;
  return *table;
}

const fslib::hostfs::hostfs_file_lock_t::policy_t& StgLockPolicy() {
  static const fslib::hostfs::hostfs_file_lock_t::policy_t policy{&logging::channels::stg(), true,
                                                                  "Failed to lock file [%1].", "Unlock has failed."};
  return policy;
}

// Ordinary holders join a sole holder's record (its own reads); joinSole false refuses them.
void apply_lock(const stglib::CStgPath& path, const io::host_file_ptr_t& file, bool joinSole) {
  lock_table_t& table = LockTable();
  std::lock_guard<std::mutex> lock(table.mutex);
  const bool exclusive = !hostio::IsOpenedReadOnly(*file);
  const std::string key = path.GetEffectivePath();
  const auto found = table.records.find(key);
  if (found != table.records.end()) {
    if (found->second.sole && !joinSole) throw exc::file_locked_exc_t(key);
    if (exclusive && !found->second.exclusive)
      throw exc::runtime_exc_t("Unable to acquire exclusive lock on file [%1].", key);
    ++found->second.counter;
    logging::channels::stg().info(util::str_format("Incrementing lock counter for file [%1]. New counter value: [%2].",
                                                   key, found->second.counter));
    return;
  }
  if (hostio::UsesLockTable()) fslib::hostfs::hostfs_file_lock_t::Apply(key, file, exclusive, StgLockPolicy());
  table.records.emplace(key, SStgFileLock{1, exclusive, false, file});
}

}  // namespace

void ApplyLock(const stglib::CStgPath& path, const io::host_file_ptr_t& file) { apply_lock(path, file, true); }

void ApplyOutsideLock(const stglib::CStgPath& path, const io::host_file_ptr_t& file) { apply_lock(path, file, false); }

void ApplySoleLock(const stglib::CStgPath& path, const io::host_file_ptr_t& file) {
  lock_table_t& table = LockTable();
  std::lock_guard<std::mutex> lock(table.mutex);
  const std::string key = path.GetEffectivePath();
  if (table.records.find(key) != table.records.end()) throw exc::file_locked_exc_t(key);
  if (hostio::UsesLockTable()) fslib::hostfs::hostfs_file_lock_t::Apply(key, file, true, StgLockPolicy());
  table.records.emplace(key, SStgFileLock{1, true, true, file});
}

void RemoveLock(const stglib::CStgPath& path, const io::host_file_ptr_t& file) {
  lock_table_t& table = LockTable();
  std::lock_guard<std::mutex> lock(table.mutex);
  const std::string key = path.GetEffectivePath();
  const auto found = table.records.find(key);
  if (found == table.records.end()) throw exc::runtime_exc_t("No lock for file [%1] was found.", key);
  SStgFileLock& record = found->second;
  if (record.counter > 1) {
    --record.counter;
    logging::channels::stg().info(
        util::str_format("Decrementing lock counter for file [%1]. New counter value: [%2].", key, record.counter));
    return;
  }
  // The descriptor that took the lock, which may not be the caller's.
  fslib::hostfs::hostfs_file_lock_t::Remove(key, record.lockingFile ? record.lockingFile : file,
                                            hostio::UsesLockTable(), StgLockPolicy());
  table.records.erase(found);
}

std::int64_t GetLockCounter(const stglib::CStgPath& path) {
  lock_table_t& table = LockTable();
  std::lock_guard<std::mutex> lock(table.mutex);
  const auto found = table.records.find(path.GetEffectivePath());
  return found == table.records.end() ? 0 : found->second.counter;
}

}  // namespace stglib::shared
