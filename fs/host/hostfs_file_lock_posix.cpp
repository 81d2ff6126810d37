// SPDX-License-Identifier: GPL-3.0-or-later
#include "fs/host/hostfs_file_lock.h"

#include <sys/file.h>

#include <cerrno>

#include "core/exc/exceptions.h"
#include "core/posix/errno_exc.h"
#include "core/posix/posix_file.h"
#include "core/util/format.h"
#include "logging/channels.h"
#include "logging/log.h"
#include "logging/trace.h"

namespace fslib::hostfs {

// Takes and removes the whole-file lock with flock. Apply sorts a refusal into a lock held
// elsewhere, a file system without locks, or another failure, and the policy shapes how the last
// two are reported. Remove relies on the caller to pass on whether Apply succeeded.
hostfs_file_lock_t::policy_t hostfs_file_lock_t::DefaultPolicy() {
  return policy_t{&logging::channels::fs(), false, "flock(%1) has failed.", "flock(%1) has failed."};
}

bool hostfs_file_lock_t::Apply(const std::string& path, const io::host_file_ptr_t& file,
                               bool exclusive, const policy_t& policy) {
  logging::trace_t trace(*policy.channel,
                         util::str_format("Applying %1 lock on file [%2].", exclusive ? "exclusive" : "shared", path));
  if (flock(file->get_fd(), (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
    // Saved at once, since later calls may change errno.
    const int error = errno;
    if (error == EWOULDBLOCK) throw exc::file_locked_exc_t(path);
    // With noLocksIsLocked set, only a warning is logged and control goes on to `return true`, so
    // the caller proceeds as if it held the lock.
    if (error == ENOLCK && policy.noLocksIsLocked) {
      policy.channel->warning("This filesystem doesn't support locks.");
    } else {
      throw posix::errno_exc_t(util::str_format(policy.lockFailure, path), error);
    }
  }
  trace.finish_quietly();
  return true;
}

void hostfs_file_lock_t::Remove(const std::string& path, const io::host_file_ptr_t& file, bool locked,
                                const policy_t& policy) {
  if (!locked || !file) return;
  logging::trace_t trace(*policy.channel, util::str_format("Removing lock on file [%1].", path));
  // The lock belongs to the open file description, so `file` has to be the one it was taken
  // through; a separate open of the same path would not release it.
  if (flock(file->get_fd(), LOCK_UN) != 0) {
    const int error = errno;
    throw posix::errno_exc_t(util::str_format(policy.unlockFailure, path), error);
  }
  trace.finish_quietly();
}

}  // namespace fslib::hostfs
