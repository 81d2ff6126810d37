// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/shared/extfs/ext_file.h"

#include "core/exc/exceptions.h"

namespace stglib::shared {

stglib::CStgPath IExtFile::GetStgExtentPath() { throw exc::runtime_exc_t("Not applicable."); }

// Forwards to the virtual GetSize, so a derived class defines the size in one place.
std::uint64_t IExtFile::GetFileSize() { return GetSize(); }

}  // namespace stglib::shared
