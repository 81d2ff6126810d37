// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>

#include "io/message/message_queue.h"

namespace io::message {

// Values of the "MessageType" key of disk request messages; their names are
// MessageTypeToString's. Disk message devices serve the first three and
// refuse the others.
enum EMessageType : std::uint8_t {
  ERead = 1,
  EWrite = 2,
  EInfo = 3,
  EListDirectory = 4,
  EUnmount = 5,
  EException = 6,
  EOpenFile = 7,
  EGetFileSize = 8,
};

// A device served through queues: clients push requests into the request
// queue and pop the answered messages, the request objects themselves with
// the reply keys added, from the reply queue. A relaying device passes
// requests on through its forward queue and takes its handler's replies from
// its backward queue. Closing a queue wakes whoever waits on it with an
// empty pointer. Held by shared pointers; the getters may be called from
// any thread.
//
// Requests (io::message::CGenericMessage; keys of io::message::keys):
//   ERead:  MessageType (UInt8), Offset (UInt64), Length (UInt32);
//           the reply adds Buffer (Blob of exactly Length bytes), ResLen (UInt32) = Length.
//   EWrite: MessageType, Offset, Buffer; the reply adds ResLen = the buffer's length.
//   EInfo:  MessageType; the reply is the request unchanged.
class IMessageDevice {
 public:
  IMessageDevice() = default;
  IMessageDevice(const IMessageDevice&) = delete;
  IMessageDevice& operator=(const IMessageDevice&) = delete;
  virtual ~IMessageDevice() = default;

  virtual std::shared_ptr<IMessageQueue> GetRequestQueue() = 0;
  virtual std::shared_ptr<IMessageQueue> GetForwardQueue() = 0;
  virtual std::shared_ptr<IMessageQueue> GetBackwardQueue() = 0;
  virtual std::shared_ptr<IMessageQueue> GetReplyQueue() = 0;
};

}  // namespace io::message
