// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/emulation/write_cache/write_cached_device.h"

#include <algorithm>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/checked_cast.h"
#include "core/util/format.h"
#include "disks/emulation/write_cache/write_mem_cache.h"
#include "io/message/blob.h"
#include "io/message/generic_message.h"
#include "io/message/message_device.h"
#include "io/message/message_keys.h"
#include "io/message/values.h"
#include "logging/channels.h"

namespace disklib::emulation {

namespace keys = io::message::keys;
using io::message::CGenericMessage;

std::shared_ptr<CWriteCachedDevice> CWriteCachedDevice::Create(const std::shared_ptr<IDevice>& device) {
  return std::make_shared<CWriteCachedDevice>(device, std::make_shared<CWriteMemCache>(device));
}

CWriteCachedDevice::CWriteCachedDevice(std::shared_ptr<IDevice> device, std::shared_ptr<io::IDiskWriteCache> cache)
    : m_device(std::move(device)), m_cache(std::move(cache)) {
  if (!m_device || !m_cache) throw exc::runtime_exc_t("CWriteCachedDevice: Incorrect parameter <device or cache: {null}>");
}

void CWriteCachedDevice::Read(void* buffer, std::uint64_t offset, std::uint64_t size) {
  m_cache->Read(buffer, offset, size, true);
}

void CWriteCachedDevice::Write(const void* buffer, std::uint64_t offset, std::uint64_t size) {
  m_cache->Write(buffer, offset, size);
}

std::shared_ptr<io::message::IMessageDevice> CWriteCachedDevice::CreateMessageDevice() {
  auto device = std::make_shared<CWriteCachedMessageDevice>(m_device->CreateMessageDevice(), m_cache);
  device->Start();
  return device;
}

CWriteCachedMessageDevice::CWriteCachedMessageDevice(std::shared_ptr<io::message::IMessageDevice> handler,
                                                     std::shared_ptr<io::IDiskWriteCache> cache)
    : CHandlerMessageDevice(std::move(handler)), m_cache(std::move(cache)) {
  if (!m_cache) throw exc::runtime_exc_t("CWriteCachedMessageDevice: Incorrect parameter <cache: {null}>");
}

// The loops use this object's members: both threads must end first.
CWriteCachedMessageDevice::~CWriteCachedMessageDevice() { Stop(); }

namespace {

std::pair<std::uint64_t, std::uint64_t> span_of(std::uint64_t offset, std::uint64_t length) {
  return {std::min(offset, offset + length), std::max(offset, offset + length)};
}

}  // namespace

bool CWriteCachedMessageDevice::OverlapsPending(std::uint64_t start, std::uint64_t end) const {
  return std::any_of(m_pending.begin(), m_pending.end(),
                     [&](const auto& read) { return read.first < end && read.second > start; });
}

void CWriteCachedMessageDevice::RequestLoop() {
  try {
    for (;;) {
      const io::message::message_ptr_t message = GetRequestQueue()->Pop();
      if (!message) {
        CloseQueues();
        return;
      }
      const auto request = std::dynamic_pointer_cast<CGenericMessage>(message);
      if (!request) throw exc::runtime_exc_t("CWriteCachedMessageDevice: Unexpected request message class");
      const std::uint8_t type = request->Get<io::message::UInt8>(keys::MessageType)->GetValue();
      switch (type) {
        case io::message::EInfo:
          GetForwardQueue()->Push(message);
          break;
        case io::message::ERead: {
          const std::uint64_t offset = request->Get<io::message::UInt64>(keys::Offset)->GetValue();
          const std::uint32_t length = request->Get<io::message::UInt32>(keys::Length)->GetValue();
          std::lock_guard<std::mutex> guard(m_lock);
          if (m_cache->IsCached(offset, length)) {
            auto buffer = std::make_shared<io::message::Blob>(length, true);
            m_cache->Read(buffer->GetData(), offset, length, false);
            request->Set(keys::Buffer, buffer);
            request->Set(keys::ResLen, io::message::UInt32::Create(length));
            GetReplyQueue()->Push(message);
          } else {
            m_pending.push_back(span_of(offset, length));
            GetForwardQueue()->Push(message);
          }
          break;
        }
        case io::message::EWrite: {
          const std::uint64_t offset = request->Get<io::message::UInt64>(keys::Offset)->GetValue();
          const auto buffer = request->Get<io::message::Blob>(keys::Buffer);
          const auto size = util::checked_cast<std::uint32_t>(buffer->GetLength());
          const auto span = span_of(offset, size);
          std::unique_lock<std::mutex> guard(m_lock);
          m_readDone.wait(guard, [&] { return m_repliesEnded || !OverlapsPending(span.first, span.second); });
          if (m_repliesEnded && OverlapsPending(span.first, span.second)) {
            // Nobody is left to answer the read it waits for.
            guard.unlock();
            CloseQueues();
            return;
          }
          m_cache->Write(buffer->GetData(), offset, size);
          request->Set(keys::ResLen, io::message::UInt32::Create(size));
          GetReplyQueue()->Push(message);
          break;
        }
        default:
          throw exc::runtime_exc_t("Unexpected message type: [%1].", io::message::MessageTypeToString(type));
      }
    }
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("CWriteCachedMessageDevice: Failed to process CGenericMessage in RequestLoop", e);
  }
}

void CWriteCachedMessageDevice::ReplyLoop() {
  auto end_replies = [this] {
    std::lock_guard<std::mutex> guard(m_lock);
    m_repliesEnded = true;
    m_readDone.notify_all();
  };
  try {
    for (;;) {
      const io::message::message_ptr_t message = GetBackwardQueue()->Pop();
      if (!message) {
        end_replies();
        CloseQueues();
        return;
      }
      const auto reply = std::dynamic_pointer_cast<CGenericMessage>(message);
      if (!reply) throw exc::runtime_exc_t("CWriteCachedMessageDevice: unexpected reply message class");
      const std::uint8_t type = reply->Get<io::message::UInt8>(keys::MessageType)->GetValue();
      switch (type) {
        case io::message::EInfo:
          GetReplyQueue()->Push(message);
          break;
        case io::message::ERead: {
          const std::uint64_t offset = reply->Get<io::message::UInt64>(keys::Offset)->GetValue();
          const auto buffer = reply->Get<io::message::Blob>(keys::Buffer);
          const std::uint32_t length = reply->Get<io::message::UInt32>(keys::Length)->GetValue();
          const auto size = util::checked_cast<std::uint32_t>(buffer->GetLength());
          std::lock_guard<std::mutex> guard(m_lock);
          m_cache->Read(buffer->GetData(), offset, size, false);
          const auto span = span_of(offset, length);
          const auto found = std::find(m_pending.begin(), m_pending.end(), span);
          if (found != m_pending.end()) {
            m_pending.erase(found);
          } else {
            const auto& log = logging::channels::dsk();
            log.error(util::str_format(
                "Pending read request was not found: offset %1, requested length %2, actual length %3. All pending "
                "requests:",
                util::to_str(offset), util::to_str(length), util::to_str(size)));
            for (const auto& [start, stop] : m_pending)
              log.error(util::str_format("[ %1, %2 )", util::to_str(start), util::to_str(stop)));
          }
          m_readDone.notify_all();
          // Pushed before the lock goes, so a write this read held back is
          // answered after it.
          GetReplyQueue()->Push(message);
          break;
        }
        default:
          throw exc::runtime_exc_t("Unexpected message type: [%1].", io::message::MessageTypeToString(type));
      }
    }
  } catch (const std::exception& e) {
    end_replies();
    exc::rethrow_with_trace("CWriteCachedMessageDevice: Failed to process CGenericMessage in ReplyLoop", e);
  }
}

}  // namespace disklib::emulation
