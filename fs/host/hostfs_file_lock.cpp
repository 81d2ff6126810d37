// SPDX-License-Identifier: GPL-3.0-or-later
#include "fs/host/hostfs_file_lock.h"

#include "fs/host/host_file_calls.h"
#include "logging/channels.h"
#include "logging/log.h"

namespace fslib::hostfs {

// Ties a whole-file lock to the life of an object: the constructor takes it, and the destructor
// removes it while m_file still holds the handle. The short forms of Apply and Remove only add the
// default policy.
hostfs_file_lock_t::hostfs_file_lock_t(io::host_file_ptr_t file)
    : m_path(hostcall::path_of(*file)), m_file(std::move(file)) {
  // If this throws, the destructor does not run, but the members are still destroyed and the
  // reference to the file is released.
  m_locked = Apply(m_path, m_file, true);
}

hostfs_file_lock_t::~hostfs_file_lock_t() {
  try {
    Remove(m_path, m_file, m_locked);
  } catch (const std::exception& e) {
    logging::channels::fs().error_exc("Problem with unlocking %1", m_path, e);
  }
}

bool hostfs_file_lock_t::Apply(const std::string& path, const io::host_file_ptr_t& file,
                               bool exclusive) {
  return Apply(path, file, exclusive, DefaultPolicy());
}

void hostfs_file_lock_t::Remove(const std::string& path, const io::host_file_ptr_t& file,
                                bool locked) {
  Remove(path, file, locked, DefaultPolicy());
}

}  // namespace fslib::hostfs
