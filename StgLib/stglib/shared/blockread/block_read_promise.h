// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>

#include "core/exc/exceptions.h"
#include "core/synch/event.h"
#include "io/block/data_block.h"

namespace stglib::shared {

// How long a consumer waits for an asynchronous block read: one hour.
inline constexpr std::int32_t kBlockReadWaitMs = 3600000;

// Content source of a block that another thread is reading: made empty,
// completed once with the content or a failure, and waited for by whoever
// loads the content. The requesting thread sets the stored size and
// compression (SetInfo) before it publishes the data block; completion may
// come before or after that. Once completed every load answers at once the
// same way; a stored failure wins over content.
class CBlockReadPromise : public io::block::IDataBlockSource {
 public:
  explicit CBlockReadPromise(std::int32_t waitLimitMs = kBlockReadWaitMs);

  void SetInfo(std::uint64_t storedSize, std::uint8_t compression);
  void SetContent(const io::block::content_ref_t& content);
  // Keeps a copy of the failure for the consumers' threads.
  void SetError(const std::exception& failure);

  io::block::content_ref_t LoadContent() override;
  std::uint8_t GetCompression() override;
  std::uint64_t GetCompressedDataSize() override;
  bool IsSynthetic() override { return false; }
  // "Block read promise has no source extent".
  std::shared_ptr<io::block::SDataBlockSource> GetExtent() override;

 private:
  const std::int32_t m_waitLimitMs;
  synch::posix_event_t m_completed;
  // Guards the failure and the content, which a repeated completion may
  // replace while consumers copy them. Never held with another lock: the
  // content's pool lock is taken only after it is released.
  std::mutex m_lock;
  std::shared_ptr<exc::exc_base_t> m_failure;
  io::block::content_ref_t m_content;
  bool m_initialized = false;
  std::uint64_t m_storedSize = 0;
  std::uint8_t m_compression = io::block::kCompressionNone;
};

}  // namespace stglib::shared
