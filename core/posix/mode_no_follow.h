// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>

namespace posix {

// Sets the permission bits (mask 07777) of the object the path names
// without following a symbolic link there: a link is left as it is and the
// answer is false, since its own mode means nothing on Linux and chmod
// would change its target, wherever that lies. A failure throws
// posix::errno_exc_t with the context (its "%1" filled with the path).
bool set_mode_no_follow(const std::string& path, std::uint32_t mode, const std::string& context);

}  // namespace posix
