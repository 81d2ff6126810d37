// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

// Empty when the file at the path (UTF-8) opens for reading; otherwise the
// C library's text for the reason. A folder opens as well, but no storage
// is read from it: "Is a directory".
std::string BackupFileOpenFailure(const std::string& path);
