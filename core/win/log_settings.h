// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>

#include "core/util/registry.h"

// Where the Windows build keeps its log and how large it lets it grow, as
// the product key says. Nothing here throws: a setting that cannot be read
// is a setting that is not there.
namespace win {

// "LogDirectory" of the key; false, with the output unchanged, when the
// key or the value is missing or cannot be read.
bool GetLogDirectory(std::wstring& folder, const std::wstring& keyPath = kProductKeyPath);

// "AgentMaxLogSize" (REG_DWORD or REG_QWORD, bytes) and "AgentMaxLogCount"
// (REG_DWORD). True only when both were read; the size is stored even when
// the count then fails, and the caller replaces both by its defaults.
bool ReadLogLimits(std::uint64_t& maxSize, std::uint32_t& maxCount, const std::wstring& keyPath = kProductKeyPath);

}  // namespace win
