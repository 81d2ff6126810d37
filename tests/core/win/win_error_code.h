// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>

#include "core/exc/win_sys_exc.h"

namespace test {

// The system error code of the exc::win_sys_exc_t the call throws; -1 when
// it returns or throws something else.
inline std::int32_t win_error_code_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const exc::win_sys_exc_t& e) {
    return e.get_code();
  } catch (...) {
  }
  return -1;
}

}  // namespace test
