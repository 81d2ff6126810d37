// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/hosted/sized_host_file.h"

#include "core/win/win_file.h"

namespace disklib::hosted {

// Creates the sized image file on Windows by passing path and size to win::Create.
io::host_file_ptr_t CreateSizedHostFile(const std::wstring& path, std::uint64_t size) {
  return win::Create(path, size);
}

}  // namespace disklib::hosted
