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

// "%ALLUSERSPROFILE%\Kolva\Backup\".
std::wstring GetDefaultLogFolder();
// The name in the configured log folder, else in the default one, as UTF-8.
std::string GetLogFilePath(const std::string& name);
// For a log path none of whose candidates could be created: when the path
// lies in the configured log folder (compared without regard to case,
// component by component), the same last name in the default folder.
bool RedirectLogPath(const std::string& path, std::string& redirected);
// The same against a given configured folder; an empty one redirects nothing.
bool RedirectLogPath(const std::string& path, const std::wstring& configured, std::string& redirected);

}  // namespace win
