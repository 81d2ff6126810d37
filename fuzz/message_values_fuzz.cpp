// SPDX-License-Identifier: GPL-3.0-or-later
// Reads one message value from arbitrary bytes, from a buffer or from a
// device. The first byte picks the type id (low 4 bits) and the form (bit
// 4). Every failure must be one of the program's own exceptions; a value
// that was read must write back to the bytes it was read from (Boolean and
// the floating-point values aside, whose forms need not be canonical).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "core/exc/exceptions.h"
#include "core/io/mem_stream.h"
#include "fuzz/support/fuzz_support.h"
#include "io/message/blob.h"
#include "io/message/generic_message.h"
#include "io/message/values.h"

namespace {

using fuzzsupport::check;

bool canonical(std::uint8_t type) {
  using namespace io::message;
  return type != kTypeBoolean && type != kTypeFloat32 && type != kTypeFloat64;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace io::message;
  if (size == 0) return 0;
  const std::uint8_t type = data[0] & 0x0F;
  const bool device_form = (data[0] & 0x10) != 0;
  const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
  try {
    const auto value = CGenericMessage::CreateByType(type);
    std::uint64_t consumed = 0;
    if (device_form) {
      auto array = std::make_shared<cnt::array_t<char>>(input.begin(), input.end());
      auto device = std::make_shared<io::mem_dev_tt<>>(array);
      value->Read(*device);
      consumed = device->get_position();
    } else {
      auto blob = Blob::Create(input.data(), input.size());
      CSerializationStream stream(blob);
      value->Deserialize(stream);
      consumed = static_cast<std::uint64_t>(stream.GetPosition());
    }
    check(consumed == value->GetSize());
    (void)value->ToString();
    auto out = std::make_shared<Blob>(value->GetSize(), true);
    CSerializationStream writer(out);
    value->Serialize(writer);
    check(static_cast<std::uint64_t>(writer.GetPosition()) == value->GetSize());
    if (canonical(type)) check(std::memcmp(out->GetData(), input.data(), consumed) == 0);
  } catch (const exc::exc_base_t&) {
  }
  return 0;
}
