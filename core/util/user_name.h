// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

#include <sys/types.h>

namespace util {

// The login name of the process's real user, looked up on every call.
std::string get_current_user_name();
// The password-database name of a user id. No entry throws
// posix::errno_exc_t; an entry without a name throws exc::runtime_exc_t.
std::string get_user_name(uid_t uid);

}  // namespace util
