// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/win/log_settings.h"

#include <exception>
#include <memory>

#include "core/win/win_reg_key.h"

namespace win {

bool GetLogDirectory(std::wstring& folder, const std::wstring& keyPath) {
  try {
    const std::shared_ptr<win_reg_key_t> key = TryOpenLocalMachineKey(keyPath, kKeyRead64);
    if (!key) return false;
    std::wstring value;
    if (!key->TryGetString(L"LogDirectory", value)) return false;
    folder = value;
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool ReadLogLimits(std::uint64_t& maxSize, std::uint32_t& maxCount, const std::wstring& keyPath) {
  try {
    const std::shared_ptr<win_reg_key_t> key = TryOpenLocalMachineKey(keyPath, kKeyRead64);
    if (!key) return false;
    const std::optional<reg_value_t> size = key->QueryValue(L"AgentMaxLogSize");
    if (!size || (size->type != kRegDword && size->type != kRegQword)) return false;
    maxSize = size->type == kRegDword ? static_cast<std::uint32_t>(size->number) : size->number;
    const std::optional<reg_value_t> count = key->QueryValue(L"AgentMaxLogCount");
    if (!count || count->type != kRegDword) return false;
    maxCount = static_cast<std::uint32_t>(count->number);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace win
