// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/exc/win_sys_exc.h"

#include <cstdio>

namespace exc {

// This build has no message tables: the code itself is the text.
std::string win_error_text(std::int32_t code) { return "Win32 error " + util::to_str(code); }

// What the Windows build says when ntdll cannot map the status and the
// system has no text for the result: the status with the customer bit.
std::string nt_status_text(std::uint32_t status) {
  char text[32];
  std::snprintf(text, sizeof text, "Unknown error 0x%X", static_cast<unsigned>(status | 0x10000000u));
  return text;
}

}  // namespace exc
