// SPDX-License-Identifier: GPL-3.0-or-later
// Reads digests arrays and serialisable digests lists from arbitrary bytes;
// the first byte chooses the reader. A failure must be one of the program's
// exceptions; what was read must write out to the bytes it was read from.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "core/exc/exceptions.h"
#include "core/io/mem_stream.h"
#include "fuzz/support/fuzz_support.h"
#include "io/digest/digests_array.h"
#include "io/digest/digests_list.h"

namespace {

using fuzzsupport::check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  auto buffer = std::make_shared<cnt::array_t<char>>(data + 1, data + size);
  io::mem_stream_tt<> stream(buffer);
  try {
    io::mem_stream_tt<> out;
    if (data[0] % 2 == 0) {
      const auto array = digest::digests_array_t::Deserialize(stream);
      array->Serialize(out);
      check(out.get_buffer()->size() == array->GetSerializedSize());
      digest::digest_bytes_t element;
      if (array->GetCount() > 0) {
        array->GetElement(array->GetCount() - 1, element);
        check(array->CompareElement(array->GetCount() - 1, element));
      }
    } else {
      const auto list = digest::CSerializableDigestsList::Deserialize(stream);
      list->Serialize(out);
    }
    const std::uint64_t consumed = buffer->size() - stream.get_remaining();
    check(out.get_buffer()->size() == consumed);
    check(std::equal(out.get_buffer()->begin(), out.get_buffer()->end(), buffer->begin()));
  } catch (const exc::exc_base_t&) {
  }
  return 0;
}
