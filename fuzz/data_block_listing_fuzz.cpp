// SPDX-License-Identifier: GPL-3.0-or-later
// Listings, block paths, block props, items path maps and statistics records arrive as blobs of
// remote calls from a storage service. The first byte picks the reader.
// Invariants: only program exceptions escape, no allocation is sized by a count the bytes cannot
// back, and what reads writes back to the bytes it was read from.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "StgLib/stglib/shared/blockread/data_block_listing.h"
#include "StgLib/stglib/shared/restorepoint/stg_stat.h"
#include "core/exc/exceptions.h"
#include "core/io/binary_stream.h"
#include "core/io/mem_stream.h"
#include "fuzz/support/stream_fuzz.h"

namespace {

using namespace stglib::shared;

// The bytes a successful read consumed.
std::string Consumed(const io::binary_stream_tt& stream) {
  const auto device = std::dynamic_pointer_cast<io::mem_dev_tt<>>(stream.get_stream_device());
  return std::string(device->get_buffer()->data(), device->get_position());
}

template <class Read>
void RoundTrip(const std::uint8_t* data, std::size_t size, Read read) {
  io::binary_stream_tt input = fuzzsupport::stream_over(data, size);
  io::binary_stream_tt output = fuzzsupport::stream_over(nullptr, 0);
  try {
    read(input, output);
  } catch (const exc::exc_base_t&) {
    return;
  }
  if (fuzzsupport::written(output) != Consumed(input)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t selector = data[0] % 5;
  ++data;
  --size;
  switch (selector) {
    case 0:
      RoundTrip(data, size, [](io::binary_stream_tt& in, io::binary_stream_tt& out) {
        std::vector<SDataBlockListingRec> records;
        DeserializeDataBlocksListing(in, records);
        SerializeDataBlocksListing(records, out);
      });
      break;
    case 1:
      RoundTrip(data, size, [](io::binary_stream_tt& in, io::binary_stream_tt& out) {
        std::vector<SDataBlockPath> paths;
        DeserializeDataBlockPaths(in, paths);
        SerializeDataBlockPaths(paths, out);
      });
      break;
    case 2:
      RoundTrip(data, size, [](io::binary_stream_tt& in, io::binary_stream_tt& out) {
        std::vector<SDataBlockProps> props;
        DeserializeDataBlocksProps(in, props);
        SerializeDataBlocksProps(props, out);
      });
      break;
    case 3: {
      // Paths are split, merged and joined on the way through (a path that ends in empty
      // components loses one per pass), so the passes must settle, not match the input.
      io::binary_stream_tt input = fuzzsupport::stream_over(data, size);
      try {
        auto map = DeserializeItemsPathMap(input);
        std::string previous;
        bool settled = false;
        for (std::size_t pass = 0; pass < size + 3 && !settled; ++pass) {
          io::binary_stream_tt output = fuzzsupport::stream_over(nullptr, 0);
          SerializeItemsPathMap(*map, output);
          const std::string bytes = fuzzsupport::written(output);
          settled = pass > 0 && bytes == previous;
          previous = bytes;
          io::binary_stream_tt reread =
              fuzzsupport::stream_over(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
          map = DeserializeItemsPathMap(reread);
        }
        if (!settled) std::abort();
      } catch (const exc::exc_base_t&) {
      }
      break;
    }
    default:
      RoundTrip(data, size,
                [](io::binary_stream_tt& in, io::binary_stream_tt& out) { WriteStgStat(ReadStgStat(in), out); });
      break;
  }
  return 0;
}
