// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/exc/win_sys_exc.h"

#include "core/win/system_error_text.h"

namespace exc {

std::string win_error_text(std::int32_t code) { return win::GetErrorMessage(static_cast<std::uint32_t>(code)); }

std::string nt_status_text(std::uint32_t status) { return win::GetNtStatusText(status); }

}  // namespace exc
