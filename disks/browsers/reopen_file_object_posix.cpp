// SPDX-License-Identifier: GPL-3.0-or-later
#include <memory>

#include "disks/browsers/reopen_file_object.h"
#include "io/filesys/host_file_object.h"

namespace filesys {

// Creates a plain host file; the async flag stays unnamed because the constructor called here does
// not receive it.
filesys_object_ptr_t MakeReopeningHostFile(const std::wstring& path, bool readOnly, bool, bool noCache) {
  return std::make_shared<host_file_object_t>(path, readOnly, noCache);
}

}  // namespace filesys
