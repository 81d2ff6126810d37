/*
 * Computes metadata checksums over whole buffers; for a bank, the format version selects CRC-32C
 * or CRC-32.
 */
#include "StgLib/stglib/tstg/internal/meta/records/meta_crc.h"

#include "core/util/crc.h"
#include "core/util/crc32c_fast.h"

namespace stglib::tstg {

std::uint32_t CalcCrc32(const void* data, std::uint64_t length) { return util::crc32_update_fast(0, data, length); }

std::uint32_t CalcCrc32c(const void* data, std::uint64_t length) { return util::crc32c_update_fast(0, data, length); }

bool IsBankCrc32c(std::int32_t formatVersion) {
  // Matches listed versions rather than a range: an unlisted number, such as 8 or 13, gets CRC-32
  // and is not refused.
  switch (formatVersion) {
    case 9:
    case 10:
    case 11:
    case 12:
    case 0x10008:
      return true;
    default:
      return false;
  }
}

std::uint32_t CalcBankCrc(std::int32_t formatVersion, const void* data, std::uint64_t length) {
  return IsBankCrc32c(formatVersion) ? CalcCrc32c(data, length) : CalcCrc32(data, length);
}

}  // namespace stglib::tstg
