// SPDX-License-Identifier: GPL-3.0-or-later
// The Linux form of the process environment: the C library's host name and
// current folder.
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>
#include <vector>

#include "core/posix/errno_exc.h"
#include "core/util/process_env.h"
#include "core/util/text_conv.h"

namespace win::platform {
namespace {

// Longer current folders are refused rather than read into ever larger buffers.
constexpr std::size_t kLongestFolderPath = 64 * 1024;

}  // namespace

bool LocalHostName(std::string& name) {
  // One byte more than the name may take, so the text always ends.
  char buffer[256] = {};
  if (::gethostname(buffer, 255) != 0) return false;
  name.assign(buffer);
  return true;
}

std::wstring GetCurrentFolder(const std::string& failureText) {
  for (std::size_t size = PATH_MAX; size <= kLongestFolderPath; size *= 2) {
    std::vector<char> buffer(size);
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) return util::utf8_to_wstr_safe(buffer.data());
    if (errno != ERANGE) throw posix::errno_exc_t(failureText, errno);
  }
  throw posix::errno_exc_t(failureText, ENAMETOOLONG);
}

void SetCurrentFolder(const std::wstring& folder, const std::string& failureText) {
  if (::chdir(util::wstr_to_utf8(folder).c_str()) != 0) throw posix::errno_exc_t(failureText, errno);
}

}  // namespace win::platform
