// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/shared/stgfile/stg_direct_writes.h"

// The Windows storage file writes through the system's cache, or is the unbuffered file.
namespace stglib::shared {

CStgDirectWrites::~CStgDirectWrites() = default;

std::uint64_t CStgDirectWrites::Write(io::host_file_t&, std::uint64_t, const void*, std::uint64_t) { return 0; }

}  // namespace stglib::shared
