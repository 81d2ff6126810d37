// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/shared/stgfile/stg_oversize_notifier.h"

namespace stglib::shared {

bool IsOversizeReported(const std::string&) { return false; }

}  // namespace stglib::shared
