// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/shared/blockread/block_read_async_promise.h"

#include "core/exc/rethrow.h"

namespace stglib::shared {

// Joins an asynchronous read to the threads that want its content: completion records the outcome
// and sets the event, and loading waits for the event before it looks at either. The outcome must
// therefore be in place before the event is set.
CBlockReadAsyncPromise::CBlockReadAsyncPromise(const io::block::content_ref_t& content, std::uint8_t compression,
                                               std::uint64_t compressedSize)
    : m_done(false), m_content(content), m_compression(compression), m_compressedSize(compressedSize) {}

void CBlockReadAsyncPromise::OnCompleted() {
  try {
    m_content->SetDataSize(m_compressedSize);
  } catch (const std::exception& e) {
    // A waiting loader must not sit out the hour for a completion that failed.
    m_failure = exc::clone_exception(e);
    m_done.set();
    // The failure also goes back to whoever reported the completion.
    throw;
  }
  m_done.set();
}

void CBlockReadAsyncPromise::OnFailed(const std::exception& error) {
  m_failure = exc::clone_exception(error);
  m_done.set();
}

io::block::content_ref_t CBlockReadAsyncPromise::LoadContent() {
  try {
    // A timeout is not stored as the outcome, so a later call may still get the content.
    if (!m_done.wait(kReadWaitMs)) throw exc::runtime_exc_t("Failed to wait for read operation to complete.");
    if (m_failure) m_failure->rethrow();
    return m_content;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to read content", e);
  }
}

std::shared_ptr<io::block::SDataBlockSource> CBlockReadAsyncPromise::GetExtent() {
  throw exc::runtime_exc_t("Async block read promise has no source extent");
}

}  // namespace stglib::shared
