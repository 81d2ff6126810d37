// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/win/manual_reset_event.h"

#include <boost/system/system_error.hpp>

namespace synch {

void throw_system_error(int code, const char* text) {
  throw boost::system::system_error(code, boost::system::system_category(), text);
}

static_assert(kLongestWaitSeconds * 1000 == win::kLongestWaitMs, "one longest wait in both builds");

}  // namespace synch
