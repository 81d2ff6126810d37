// SPDX-License-Identifier: GPL-3.0-or-later
// Reads area records, block lists and crypto policies from arbitrary bytes.
// The first byte chooses the reader. A failure must be one of the program's
// exceptions; an area that was read must answer every question about itself
// without failing, and write out again to a record that reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "core/exc/exceptions.h"
#include "core/io/mem_stream.h"
#include "fuzz/support/fuzz_support.h"
#include "io/area/area.h"
#include "io/area/area_list.h"
#include "io/area/filler_area.h"
#include "io/block/crypto_policy.h"

namespace {

using fuzzsupport::check;

void exercise(const io::area::area_ptr_t& area) {
  area->ToString();
  area->GetFirstBlockId();
  const std::uint64_t blocks = area->GetBlocksCount();
  if (area->GetType() == io::area::kAreaSparse && blocks > 0) {
    const auto last = area->GetFibBlock(blocks - 1);
    check(last->GetIdentity().GetOffset() + last->GetIdentity().GetLength() == area->GetOffset() + area->GetLength());
    auto filler = std::static_pointer_cast<io::area::CFillerArea>(area);
    check(filler->GetLastBlockLength() == last->GetIdentity().GetLength());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzsupport::use_singletons();
  if (size == 0) return 0;
  auto buffer = std::make_shared<cnt::array_t<char>>(data + 1, data + size);
  io::mem_stream_tt<> stream(buffer);
  try {
    switch (data[0] % 3) {
      case 0: {
        const io::area::area_ptr_t area = io::area::deserialize_area(stream);
        exercise(area);
        area->GetSerializedSize();
        io::mem_stream_tt<> first;
        io::area::serialize_area(area, first);
        io::mem_stream_tt<> in(first.get_buffer());
        const io::area::area_ptr_t again = io::area::deserialize_area(in);
        check(in.get_remaining() == 0);
        io::mem_stream_tt<> second;
        io::area::serialize_area(again, second);
        check(*first.get_buffer() == *second.get_buffer());
        break;
      }
      case 1: {
        io::area::area_t list;
        list.Deserialize(stream);
        list.ToString();
        io::mem_stream_tt<> out;
        list.Serialize(out);
        break;
      }
      default: {
        const io::block::crypto_policy_t policy = io::block::crypto_policy_t::Deserialize(stream);
        policy.ToString();
        io::mem_stream_tt<> out;
        policy.Serialize(out);
        break;
      }
    }
  } catch (const exc::exc_base_t&) {
  }
  return 0;
}
