// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "StgLib/stglib/shared/stgfile/ht_stg_file.h"
#include "StgLib/stglib/stg_path.h"
#include "core/io/host_file.h"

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

// Each build's half of the storage file chain (ht_stg_factory_posix.cpp, ht_stg_factory_win.cpp).
// The open of an existing storage file for reading.
io::host_file_ptr_t OpenFileForRead(const stglib::CStgPath& path, bool noShareWrite, bool async);
// The host storage file at the bottom of a storage's chain.
std::shared_ptr<shared::CHtStgFile> MakeHostStgFile(const stglib::CStgPath& path, io::host_file_ptr_t file, bool async);
// The chain as handed out, built over host at its bottom.
std::shared_ptr<shared::IStgFile> TopOfChain(std::shared_ptr<shared::IStgFile> chain,
                                             const std::shared_ptr<shared::CHtStgFile>& host,
                                             const stglib::CStgPath& path);
// A file for raw reads; asynchronous ones keep up to depth reads in flight where the build can.
std::shared_ptr<shared::IStgFile> MakeRawReadFile(const stglib::CStgPath& path, io::host_file_ptr_t file, bool async,
                                                  std::uint16_t depth);

}  // namespace stglib::ht_factory
