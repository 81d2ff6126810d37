// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/shared/util/meta_crc.h"

#include "core/util/crc.h"
#include "core/util/crc32c_fast.h"

namespace stglib::tstg {

std::uint32_t CalcCrc32(const void* data, std::uint64_t length) { return util::crc32_update_fast(0, data, length); }

std::uint32_t CalcCrc32c(const void* data, std::uint64_t length) { return util::crc32c_update_fast(0, data, length); }

bool IsBankCrc32c(shared::stg_version_t formatVersion) {
  return shared::GetStgVersionTraits(formatVersion).bankCrc == shared::EBankCrc::Crc32c;
}

std::uint32_t CalcBankCrc(shared::stg_version_t formatVersion, const void* data, std::uint64_t length) {
  return IsBankCrc32c(formatVersion) ? CalcCrc32c(data, length) : CalcCrc32(data, length);
}

}  // namespace stglib::tstg
