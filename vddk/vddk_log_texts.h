// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

// Tests of single lines the virtual disk library writes.
namespace disklib::vddk {

// Lines of the library's own chatter that the program never logs
// (case-sensitive substrings).
bool IsVddkNoiseText(const std::string& line);
// Lines that tell of a transport that failed for a reason another attempt
// of the same mode cannot cure (case-sensitive substrings).
bool IsHotAddFailureText(const std::string& line);

}  // namespace disklib::vddk
