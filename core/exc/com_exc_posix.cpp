// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/exc/com_exc.h"

namespace exc {

std::string com_error_text(std::int32_t) { return std::string(); }

}  // namespace exc
