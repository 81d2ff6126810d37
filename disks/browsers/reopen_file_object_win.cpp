// SPDX-License-Identifier: GPL-3.0-or-later
#include <memory>

#include "disks/browsers/reopen_file_object.h"
#include "io/filesys/host_file_object_with_reopen.h"

namespace filesys {

// Creates the reopening host file and, unlike the Linux counterpart, passes the async flag on with
// the other arguments.
filesys_object_ptr_t MakeReopeningHostFile(const std::wstring& path, bool readOnly, bool async, bool noCache) {
  return std::make_shared<host_file_object_with_reopen_t>(path, readOnly, async, noCache);
}

}  // namespace filesys
