// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/device_message_adapter.h"

#include <cstdint>
#include <exception>
#include <utility>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/synch/thread.h"
#include "disks/device.h"
#include "io/message/generic_message.h"
#include "io/message/message_keys.h"
#include "io/message/values.h"
#include "logging/channels.h"

namespace disklib {

namespace keys = io::message::keys;

// The default front of every device, defined beside the adapter it makes.
std::shared_ptr<io::message::IMessageDevice> IDevice::CreateMessageDevice() {
  std::shared_ptr<IDevice> self;
  try {
    // A device on the stack, or one still inside its constructor, has no owning shared pointer,
    // and this call then throws bad_weak_ptr.
    self = shared_from_this();
  } catch (const std::bad_weak_ptr&) {
    throw exc::runtime_exc_t("Device [%1] is not held by a shared pointer: it cannot serve messages.", GetName());
  }
  // The adapter holds this strong reference as long as it lives, so the device cannot go away
  // while the worker is calling it.
  return std::make_shared<CDevice2MessageDeviceAdapter>(std::move(self));
}

CDevice2MessageDeviceAdapter::CDevice2MessageDeviceAdapter(std::shared_ptr<IDevice> device)
    : m_device(std::move(device)),
      m_requestQueue(io::message::CSyncMessageQueue::Create()),
      m_forwardQueue(io::message::CSyncMessageQueue::Create()),
      m_backwardQueue(io::message::CSyncMessageQueue::Create()),
      m_replyQueue(io::message::CSyncMessageQueue::Create()) {
  // Tested before the thread exists, because the worker calls the device without a check of its
  // own.
  if (!m_device) throw exc::runtime_exc_t("CDevice2MessageDeviceAdapter: Incorrect parameter <device: {null}>");
  // Started last: the worker receives a raw this and pops from the request queue at once, so the
  // queues and m_closed must already be set up.
  m_thread = std::make_shared<synch::thread_t>(&CDevice2MessageDeviceAdapter::ThreadProc, this,
                                               "CDevice2MessageDeviceAdapter default thread");
  logging::channels::dsk().info("CDevice2MessageDeviceAdapter created");
}

CDevice2MessageDeviceAdapter::~CDevice2MessageDeviceAdapter() {
  // Must come before the join: closing the request queue wakes a worker blocked in Pop, which
  // could otherwise be waited for without end. A request already being executed on the device is
  // finished first.
  CloseQueues();
  try {
    // The worker uses this object: it must be gone before the object is.
    m_thread->join(-1);
  } catch (const std::exception& e) {
    logging::channels::dsk().error_exc("CDevice2MessageDeviceAdapter: failed to wait for the worker thread.", e);
  }
  m_thread.reset();
}

void CDevice2MessageDeviceAdapter::CloseQueues() {
  // The worker, the destructor and outside callers can all get here. The exchange lets one of them
  // do the closing; the others return at once, possibly before the last queue is closed.
  if (m_closed.exchange(true)) return;
  m_requestQueue->Close();
  m_forwardQueue->Close();
  m_backwardQueue->Close();
  m_replyQueue->Close();
}

void CDevice2MessageDeviceAdapter::ThreadProc(void* self) {
  auto* adapter = static_cast<CDevice2MessageDeviceAdapter*>(self);
  try {
    adapter->MessageLoop();
  } catch (const std::exception& e) {
    try {
      logging::channels::dsk().error_exc(e);
      adapter->CloseQueues();
    } catch (const std::exception& handling) {
      logging::channels::dsk().error_exc(handling);
    }
  }
}

// The request also serves as the reply: results are set on the same message object, which then
// goes to the reply queue. A client should therefore leave a message alone from the time it is
// queued until it comes back.
void CDevice2MessageDeviceAdapter::MessageLoop() {
  try {
    for (;;) {
      const io::message::message_ptr_t message = m_requestQueue->Pop();
      // An empty message means the queue was closed, which is a normal end: the loop returns
      // instead of throwing, so no error is logged.
      if (!message) {
        CloseQueues();
        return;
      }
      const auto request = std::dynamic_pointer_cast<io::message::CGenericMessage>(message);
      if (!request) throw exc::runtime_exc_t("CDevice2MessageDeviceAdapter: unexpected message class");
      const std::uint8_t type = request->Get<io::message::UInt8>(keys::MessageType)->GetValue();
      switch (type) {
        case io::message::EInfo:
          // Nothing is asked of the device or set on the message; it goes back as it came.
          break;
        case io::message::ERead: {
          const std::uint64_t offset = request->Get<io::message::UInt64>(keys::Offset)->GetValue();
          const std::uint32_t length = request->Get<io::message::UInt32>(keys::Length)->GetValue();
          auto buffer = std::make_shared<io::message::Blob>(length, true);
          // Read delivers exactly length bytes or throws, so ResLen can repeat the requested
          // length: a request for 4096 bytes comes back with a 4096-byte buffer and ResLen 4096.
          m_device->Read(buffer->GetData(), offset, length);
          request->Set(keys::Buffer, buffer);
          request->Set(keys::ResLen, io::message::UInt32::Create(length));
          break;
        }
        case io::message::EWrite: {
          const std::uint64_t offset = request->Get<io::message::UInt64>(keys::Offset)->GetValue();
          // The amount to write is the blob's own length; a Length key in a write request is not
          // looked at.
          const auto buffer = request->Get<io::message::Blob>(keys::Buffer);
          m_device->Write(buffer->GetData(), offset, buffer->GetLength());
          // A blob never exceeds io::message::Blob::kMaxSize, which a u32 holds.
          request->Set(keys::ResLen, io::message::UInt32::Create(static_cast<std::uint32_t>(buffer->GetLength())));
          break;
        }
        default:
          throw exc::runtime_exc_t("CDevice2MessageDeviceAdapter: Unexpected message type: [%1].",
                                   io::message::MessageTypeToString(type));
      }
      // Reached only when the device call did not throw, so a message in the reply queue means
      // that its request succeeded.
      m_replyQueue->Push(message);
    }
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("CDevice2MessageDeviceAdapter: failed to process CGenericMessage in MessageLoop", e);
  }
}

}  // namespace disklib
