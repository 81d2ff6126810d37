// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

// Helpers of the host storage factory's two source files.
namespace stglib::ht_factory {

// The text after the last "/" or "\", empty when there is neither.
std::string FileNameOf(const std::string& path);
// Begins with two backslashes (the "?" and "UNC" forms included): a network share.
bool IsSharePath(const std::string& path);
// On a share where nothing exists yet, waits 15 s once for the share to catch up.
void WaitForShare(const std::string& path);
// Removes a file the factory created; a failed removal is logged, not thrown.
void CleanupStg(const std::string& path);
// Puts back or completes an upgrade of the storage file that a crash interrupted (nothing without
// its head file); a damaged head file fails and leaves the storage as it is.
void CompleteInterruptedUpgrade(const std::string& path);

}  // namespace stglib::ht_factory
