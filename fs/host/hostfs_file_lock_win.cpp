// SPDX-License-Identifier: GPL-3.0-or-later
#include "fs/host/hostfs_file_lock.h"

#include "core/exc/exceptions.h"
#include "core/exc/win_sys_exc.h"
#include "core/util/format.h"
#include "core/win/windows_api.h"
#include "logging/channels.h"
#include "logging/log.h"
#include "logging/trace.h"

namespace fslib::hostfs {

namespace {
// The whole file, whatever its size becomes.
constexpr DWORD kWholeLow = MAXDWORD;
// The upper half of the 64-bit length; both halves together cover 2^64 - 1 bytes. Apply and Remove
// must use the same pair, since UnlockFileEx needs exactly the range that was locked.
constexpr DWORD kWholeHigh = MAXDWORD;
}  // namespace

// Apply for Windows does not read noLocksIsLocked, so a refused lock throws whatever that field
// holds.
hostfs_file_lock_t::policy_t hostfs_file_lock_t::DefaultPolicy() {
  return policy_t{&logging::channels::fs(), false, "LockFileEx(%1) has failed.", "UnlockFileEx(%1) has failed."};
}

bool hostfs_file_lock_t::Apply(const std::string& path, const io::host_file_ptr_t& file, bool exclusive,
                               const policy_t& policy) {
  logging::trace_t trace(*policy.channel,
                         util::str_format("Applying %1 lock on file [%2].", exclusive ? "exclusive" : "shared", path));
  // The zeroed structure makes the range start at offset 0.
  OVERLAPPED at = {};
  const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
  if (!::LockFileEx(file->GetHandle(), flags, 0, kWholeLow, kWholeHigh, &at)) {
    // Read before anything else runs, since later calls may overwrite the thread's last error.
    const DWORD error = ::GetLastError();
    // With LOCKFILE_FAIL_IMMEDIATELY a conflicting lock is reported at once instead of waited for.
    // Both codes mean the file is in use and get their own exception type, which lets callers tell
    // this from other failures.
    if (error == ERROR_LOCK_VIOLATION || error == ERROR_SHARING_VIOLATION) throw exc::file_locked_exc_t(path);
    throw exc::win_sys_exc_t(util::str_format(policy.lockFailure, path), static_cast<std::int32_t>(error));
  }
  trace.finish_quietly();
  return true;
}

void hostfs_file_lock_t::Remove(const std::string& path, const io::host_file_ptr_t& file, bool locked,
                                const policy_t& policy) {
  if (!locked || !file) return;
  logging::trace_t trace(*policy.channel, util::str_format("Removing lock on file [%1].", path));
  // Starts at offset 0 as in Apply, so that the range matches the locked one.
  OVERLAPPED at = {};
  if (!::UnlockFileEx(file->GetHandle(), 0, kWholeLow, kWholeHigh, &at)) {
    const DWORD error = ::GetLastError();
    throw exc::win_sys_exc_t(util::str_format(policy.unlockFailure, path), static_cast<std::int32_t>(error));
  }
  trace.finish_quietly();
}

}  // namespace fslib::hostfs
