// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/shared/blockread/block_read_promise.h"

#include <utility>

#include "core/exc/rethrow.h"

namespace stglib::shared {

// Hands a block's content or failure from the reading thread to the loading ones: either setter
// stores its result under the lock and then sets the event that LoadContent waits for. The stored
// size and compression travel separately through SetInfo, without the lock, and their getters
// throw until it has been called.
CBlockReadPromise::CBlockReadPromise(std::int32_t waitLimitMs) : m_waitLimitMs(waitLimitMs), m_completed(false) {}

void CBlockReadPromise::SetInfo(std::uint64_t storedSize, std::uint8_t compression) {
  m_storedSize = storedSize;
  m_compression = compression;
  m_initialized = true;
}

void CBlockReadPromise::SetContent(const io::block::content_ref_t& content) {
  io::block::content_ref_t previous;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    // When passed the member itself there is nothing to replace, and moving it out would lose the
    // content.
    if (&content != &m_content) {
      io::block::content_ref_t taken(content);
      previous = std::move(m_content);
      m_content = std::move(taken);
    }
  }
  // The old content is let go only here, after the lock's scope has ended.
  previous.Release();
  m_completed.set();
}

void CBlockReadPromise::SetError(const std::exception& failure) {
  // Cloning before taking the lock keeps the critical section down to a pointer move.
  std::shared_ptr<exc::exc_base_t> copy = exc::clone_exception(failure);
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_failure = std::move(copy);
  }
  m_completed.set();
}

io::block::content_ref_t CBlockReadPromise::LoadContent() {
  try {
    if (!m_completed.wait(m_waitLimitMs))
      throw exc::runtime_exc_t("Failed to wait for block read operation to complete.");
    std::shared_ptr<exc::exc_base_t> failure;
    io::block::content_ref_t content;
    {
      std::lock_guard<std::mutex> lock(m_lock);
      failure = m_failure;
      if (!failure) content = m_content;
    }
    if (failure) failure->rethrow();
    // Completing with an empty reference still wakes the waiters, but each load then fails here
    // instead of returning nothing.
    if (content.IsEmpty() || content.GetPtr() == nullptr) throw exc::runtime_exc_t("No block was read.");
    return content;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to request block content.", e);
  }
}

std::uint8_t CBlockReadPromise::GetCompression() {
  if (!m_initialized)
    throw exc::runtime_exc_t("Block read promise: compression level was requested prior to initialization");
  return m_compression;
}

std::uint64_t CBlockReadPromise::GetCompressedDataSize() {
  if (!m_initialized)
    throw exc::runtime_exc_t("Block read promise: content size was requested prior to initialization");
  return m_storedSize;
}

std::shared_ptr<io::block::SDataBlockSource> CBlockReadPromise::GetExtent() {
  throw exc::runtime_exc_t("Block read promise has no source extent");
}

}  // namespace stglib::shared
