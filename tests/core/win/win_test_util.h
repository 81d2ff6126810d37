// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>

#include "core/exc/win_sys_exc.h"
#include "core/util/text_conv.h"
#include "tests/support/temp_dir.h"

namespace wintest {

// The code of the exc::win_sys_exc_t the action throws; -1 when it returns.
inline std::int32_t CodeOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const exc::win_sys_exc_t& e) {
    return e.get_code();
  }
  return -1;
}

inline std::wstring Wide(const std::string& text) { return util::utf8_to_wstr(text); }

// A path inside the folder with backslashes only, as Windows writes it.
inline std::string WinPathOf(const testsupport::temp_dir_t& dir, const std::string& name = "") {
  std::string path = name.empty() ? dir.path() : dir.path() + "/" + name;
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

}  // namespace wintest
