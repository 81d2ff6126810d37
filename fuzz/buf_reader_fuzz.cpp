// SPDX-License-Identifier: GPL-3.0-or-later
// Reads typed values from arbitrary bytes with CBufReader. The first byte
// chooses the sequence of reads; the rest is the buffer. Failures must be program exceptions; a
// failed fixed-size read must leave the position alone, a successful read
// must move it by exactly the value's size, and it never passes the end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/exc/exceptions.h"
#include "core/util/buf_reader.h"
#include "fuzz/support/fuzz_support.h"

namespace {

using fuzzsupport::check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t script = data[0];
  auto buffer = std::make_shared<cnt::array_t<char>>(data + 1, data + size);
  CBufReader reader(buffer);
  for (int step = 0; step < 24; ++step) {
    const std::uint64_t before = reader.GetPosition();
    const int kind = (script + step * 3) % 9;
    bool fixed = true;
    std::uint64_t moved = 0;
    try {
      switch (kind) {
        case 0:
          reader.ReadInt32();
          moved = 4;
          break;
        case 1:
          reader.ReadUInt32();
          moved = 4;
          break;
        case 2:
          reader.ReadInt64();
          moved = 8;
          break;
        case 3:
          reader.ReadBool();
          moved = 1;
          break;
        case 4: {
          fixed = false;
          const std::string text = reader.ReadMbString();
          check(text.size() <= reader.GetMaxDataSize());
          moved = reader.GetPosition() - before;
          check(moved >= 4 + text.size());
          break;
        }
        case 5: {
          fixed = false;
          std::vector<char> block;
          reader.ReadBinary(block);
          moved = 4 + block.size();
          break;
        }
        case 6: {
          fixed = false;
          const auto span = reader.ReadBinaryPtr();
          check(span.data() == buffer->data() + before + 4);
          moved = 4 + span.size();
          break;
        }
        case 7: {
          fixed = false;
          char small[8];
          moved = 4 + reader.ReadBinary(small, sizeof(small));
          break;
        }
        default:
          reader.GetStructPtr(script % 5);
          moved = script % 5;
          break;
      }
      check(reader.GetPosition() == before + moved);
    } catch (const exc::exc_base_t&) {
      if (fixed) check(reader.GetPosition() == before);
    }
    check(reader.GetPosition() <= buffer->size());
    if (reader.GetPosition() == buffer->size() && step > 4) break;
  }
  return 0;
}
