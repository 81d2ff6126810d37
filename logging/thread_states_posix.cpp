// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/posix/posix_file.h"
#include "core/util/fs_helpers.h"
#include "logging/thread_states.h"

namespace monitoring::platform {

// Replaces the content of a file that already exists, cutting it to zero length first so that a
// shorter text leaves no old tail.
void RewriteExistingFile(const std::string& path, const std::string& text) {
  if (!util::fs_exists(path)) return;
  const posix::posix_file_ptr_t file = posix::posix_file_t::Open4ReadWrite(path);
  file->set_size(0);
  file->write(static_cast<std::int64_t>(text.size()), text.data());
}

}  // namespace monitoring::platform
