// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/util/user_name.h"

#include <cerrno>
#include <vector>

#include <pwd.h>
#include <unistd.h>

#include "core/exc/exceptions.h"
#include "core/posix/errno_exc.h"

namespace util {

std::string get_current_user_name() { return get_user_name(::getuid()); }

std::string get_user_name(uid_t uid) {
  // The reentrant lookup: the entry of getpwuid is shared by all threads.
  const long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  int error = 0;
  while ((error = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
         buffer.size() < (1u << 20)) {
    buffer.resize(buffer.size() * 2);
  }
  if (found == nullptr) {
    throw posix::errno_exc_t("Unable to call getpwuid for uid [%1]", to_str(uid), error != 0 ? error : ENOENT);
  }
  if (found->pw_name == nullptr || *found->pw_name == '\0') {
    throw exc::runtime_exc_t("Error empty user name for uid [%1]", to_str(uid));
  }
  return found->pw_name;
}

}  // namespace util
