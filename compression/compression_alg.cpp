// SPDX-License-Identifier: GPL-3.0-or-later
#include "compression/compression_alg.h"

#include "io/block/compression_spec.h"
#include "logging/perf_log.h"

namespace alglib::compress {

// Small helpers for codecs that read the newest history entry, choose an output buffer and log a
// size.
std::uint8_t current_type(const io::block::buf_transforms_history_t& history) {
  // The preset value is the answer for an empty history, since the result of GetLast is not
  // checked.
  std::uint8_t type = io::block::kCompressionNone;
  history.GetLast(type);
  return type;
}

content_ref_t reuse_target(content_ref_t&& target, const io::block::CContentBuf& input, std::uint64_t size) {
  // Letting go of the reference first leaves ReuseContentBuf no chance to pick the buffer being
  // read.
  if (target.GetPtr() == &input) target.Release();
  return io::block::ReuseContentBuf(std::move(target), size);
}

void log_size(bool enabled, std::int32_t id, std::uint64_t size) {
  if (enabled) perf::LogPerfEvent(id, static_cast<std::int32_t>(size));
}

}  // namespace alglib::compress
