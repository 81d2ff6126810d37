// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/shared/restorepoint/stg_stat.h"

namespace stglib::shared {

// ReadStgStat takes the fields back by position and width alone, so a change to either must be
// made in both functions and makes records already written unreadable.
void WriteStgStat(const SStgStat& stat, io::binary_stream_tt& stream) {
  stream.WriteValue(stat.totalSize);
  stream.WriteValue(stat.dataSize);
  stream.WriteValue(stat.dedupPercent);
  stream.WriteValue(stat.compressionPercent);
}

void ReadStgStat(io::binary_stream_tt& stream, SStgStat& stat) {
  // Clears what a reused record held: if the stream ends after 20 bytes, compressionPercent stays
  // 0.
  stat = SStgStat();
  // Through a copy, so a field cut short stays zero.
  stat.totalSize = stream.ReadValue<std::uint64_t>();
  stat.dataSize = stream.ReadValue<std::uint64_t>();
  stat.dedupPercent = stream.ReadValue<std::int32_t>();
  stat.compressionPercent = stream.ReadValue<std::int32_t>();
}

SStgStat ReadStgStat(io::binary_stream_tt& stream) {
  SStgStat stat;
  ReadStgStat(stream, stat);
  return stat;
}

}  // namespace stglib::shared
