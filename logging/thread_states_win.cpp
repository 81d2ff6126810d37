// SPDX-License-Identifier: GPL-3.0-or-later
#include <algorithm>
#include <cstdint>

#include "core/win/win_file.h"
#include "core/win/win_fs_search.h"
#include "logging/thread_states.h"

namespace monitoring::platform {

// Replaces the content of an existing file, cutting it to zero length first so that no old tail
// remains, then writing the text piece by piece.
void RewriteExistingFile(const std::string& path, const std::string& text) {
  if (!win::PathExists(path)) return;
  const win::win_file_ptr_t file = win::OpenExisting(path);
  file->SetSize(0);
  // One write takes a 32-bit size.
  constexpr std::size_t kLargestWrite = 0x7fffffff;
  for (std::size_t done = 0; done < text.size();) {
    // A text of 0x80000000 bytes goes out as 0x7fffffff bytes, then 1.
    const std::size_t size = std::min(text.size() - done, kLargestWrite);
    file->Write(text.data() + done, static_cast<std::uint32_t>(size));
    done += size;
  }
}

}  // namespace monitoring::platform
