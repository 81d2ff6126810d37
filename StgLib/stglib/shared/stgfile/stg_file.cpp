// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/shared/stgfile/stg_file.h"

#include <vector>

namespace stglib::shared {

void IStgFile::WriteZeroes(std::uint64_t offset, std::uint64_t size) {
  if (size == 0) {
    Write(offset, nullptr, 0);
    return;
  }
  const std::vector<char> zeroes(static_cast<std::size_t>(size), 0);
  Write(offset, zeroes.data(), size);
}

void IStgFile::WriteBlockData(std::uint64_t offset, const void* buffer, std::uint64_t size) {
  Write(offset, buffer, size);
}

void IStgFile::Sync() { Flush(); }

stglib::CStgPath IStgFile::GetStgExtentPath() { return GetStgPath(); }

}  // namespace stglib::shared
