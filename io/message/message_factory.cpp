// SPDX-License-Identifier: GPL-3.0-or-later
#include "io/message/message_factory.h"

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/io/binary_stream.h"
#include "io/message/exception_message.h"
#include "io/message/generic_message.h"

namespace io::message {

std::shared_ptr<IMessage> CGenericMessageFactory::CreateMessage(const SMessageHeader& header,
                                                                binary_stream_tt& stream) {
  try {
    switch (header.message_class) {
      case kClassGeneric:
        if (header.sequence != 0)
          throw exc::runtime_exc_t("Invalid generic message sequence number: %1", header.sequence);
        return CGenericMessage::Deserialize(stream);
      case kClassException:
        return CExceptionMessage::Read(stream, header.sequence);
      default:
        throw exc::runtime_exc_t("Invalid message class: %1", GetMessageClassName(header.message_class));
    }
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to deserialize generic message", e);
  }
}

}  // namespace io::message
