// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>

namespace win {

// The system's English text for a Win32 or WinINet code, as UTF-8 with the
// line break the system appends. A code neither the system nor an already
// loaded "wininet.dll" knows gets the standard library's text for it.
std::string GetSystemErrorText(std::uint32_t code);
// The same without the trailing "\r\n", for log lines that quote a code.
std::string GetErrorMessage(std::uint32_t code);
// The text of the HRESULT an NT status maps to, as UTF-8.
std::string GetNtStatusText(std::uint32_t status);

// The HRESULT GetNtStatusText looks up: the Win32 code ntdll maps the
// status to, in the Win32 facility (0 stays 0), or the status with the
// customer bit when ntdll lacks the mapping.
std::uint32_t NtStatusToHresult(std::uint32_t status);

}  // namespace win
