// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>

#include "io/message/message.h"

namespace io::message {

// Reads the body of one message of a known class. Factories keep no state
// and may be used from several threads at once.
class IMessageFactory {
 public:
  virtual ~IMessageFactory() = default;
  virtual std::shared_ptr<IMessage> CreateMessage(const SMessageHeader& header, binary_stream_tt& stream) = 0;
};

// Serves both implemented classes: generic (0) and exception (1) messages.
class CGenericMessageFactory : public IMessageFactory {
 public:
  std::shared_ptr<IMessage> CreateMessage(const SMessageHeader& header, binary_stream_tt& stream) override;
};

}  // namespace io::message
