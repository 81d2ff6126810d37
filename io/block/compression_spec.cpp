// SPDX-License-Identifier: GPL-3.0-or-later
#include "io/block/compression_spec.h"

#include "core/util/format.h"

namespace io::block {

// Turns a compression type byte into its display name through a switch. The 0xFF case must stay
// explicit, because the signed cast in the default branch would make it -1.
std::string CompressionTypeName(std::uint8_t type) {
  switch (type) {
    case kCompressionRle:
      return "RLE";
    case kCompressionZlibHigh:
      return "Zlib (high compression)";
    case kCompressionZlibLow:
      return "Zlib (low compression)";
    case kCompressionLz4:
      return "Lz4";
    case kCompressionNone:
      return "No compression";
    default:
      return util::to_str(static_cast<std::int8_t>(type));
  }
}

}  // namespace io::block
