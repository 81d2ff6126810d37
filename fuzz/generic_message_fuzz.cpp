// SPDX-License-Identifier: GPL-3.0-or-later
// Reads messages from arbitrary bytes through the factory of the message
// layer. The first byte picks the header (class 0 or 1, sequence 0 or 1).
// Every failure must be one of the program's own exceptions; a generic
// message that was read must serialise to GetSize bytes and read back to the
// same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/exc/exceptions.h"
#include "core/io/mem_stream.h"
#include "fuzz/support/fuzz_support.h"
#include "io/message/deserialization_context.h"
#include "io/message/exception_message.h"
#include "io/message/generic_message.h"

namespace {

using fuzzsupport::check;

std::shared_ptr<cnt::array_t<char>> serialize(const io::message::IMessage& message) {
  io::mem_stream_tt<> sink;
  message.Serialize(sink);
  return sink.get_buffer();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace io::message;
  if (size == 0) return 0;
  static CMessageDeserializationContext registry;
  const SMessageHeader header{static_cast<std::uint32_t>(data[0] & 1), static_cast<std::uint64_t>((data[0] >> 1) & 1)};
  auto input = std::make_shared<cnt::array_t<char>>(data + 1, data + size);
  io::mem_stream_tt<> stream(input);
  try {
    const auto message = registry.GetFactory(header.message_class)->CreateMessage(header, stream);
    if (!message) return 0;
    check(message->GetHeader() == header);
    (void)message->ToString();
    const auto bytes = serialize(*message);
    if (const auto generic = std::dynamic_pointer_cast<CGenericMessage>(message)) {
      check(bytes->size() == generic->GetSize());
      io::mem_stream_tt<> again(bytes);
      const auto back = CGenericMessage::Deserialize(again);
      check(back != nullptr);
      check(*serialize(*back) == *bytes);
      check(again.get_remaining() == 0);
    } else {
      const auto& blob = *std::dynamic_pointer_cast<CExceptionMessage>(message)->GetBlob();
      check(bytes->size() == 4 + blob.size());
    }
  } catch (const exc::exc_base_t&) {
  }
  return 0;
}
