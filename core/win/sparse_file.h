// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>

#include "core/win/win_file.h"

// Sparse files, zero ranges and the native end-of-file call of the Windows
// build (block cloning is win::win_file_t::DuplicateExtent). None of them
// locks; failures are exc::win_sys_exc_t (exc::CNtStatusExc for the native call).
namespace win {

// Whether the volume that holds the path supports sparse files (0x40).
bool IsSparseSupported(const std::string& path);
void SetSparse(handle_t file);
// Deallocates or zeroes [offset, offset + length).
void SetZeroData(const win_file_ptr_t& file, std::uint64_t offset, std::uint64_t length);
// Accepts a size that is not a multiple of the sector size on a file opened without buffering.
void SetEndOfFileNt(handle_t file, std::uint64_t size);

// The control-request call all of these and the clone go through, replaceable
// for tests (the system's own answers "not supported" where a test needs
// the request's bytes). Null restores DeviceIoControl.
using device_io_control_call_t = int (*)(handle_t file, std::uint32_t code, const void* input, std::uint32_t inputSize,
                                         void* output, std::uint32_t outputSize, std::uint32_t* returned);
device_io_control_call_t set_device_io_control_call(device_io_control_call_t call);
// The current call (the system's unless a test replaced it).
int DeviceIoControlCall(handle_t file, std::uint32_t code, const void* input, std::uint32_t inputSize, void* output,
                        std::uint32_t outputSize, std::uint32_t* returned);

}  // namespace win
