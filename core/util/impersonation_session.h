// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>

// The scope object every path operation holds for its length: in the
// Windows build a session that acts for the share's account while it lives,
// in the Linux build an empty object that does nothing.
#ifdef _WIN32
namespace win {
class win_impersonation_session_t;
}
namespace util {
using impersonation_session_t = win::win_impersonation_session_t;
}
#else
namespace util {
class stub_impersonation_session_t {};
using impersonation_session_t = stub_impersonation_session_t;
}  // namespace util
#endif

namespace util {
using impersonation_session_ptr_t = std::shared_ptr<impersonation_session_t>;
}
