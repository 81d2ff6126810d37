// SPDX-License-Identifier: GPL-3.0-or-later
#include "transfer/multichannel/traffic_heaps.h"

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/synch/term.h"
#include "logging/channels.h"
#include "logging/exc_report.h"

namespace alglib::transmission::net {

namespace {

// The window's step: released blocks go free only in id order, from the
// smallest id not yet back, each reset for its next use.
template <class Free>
void FreeReleasedInOrder(std::list<traffic_block_ptr_t>& released, std::uint64_t& nextId, Free& free) {
  for (bool found = true; found;) {
    found = false;
    for (auto it = released.begin(); it != released.end(); ++it) {
      if ((*it)->GetBlockId() != nextId) continue;
      (*it)->Reset(kTrafficBlockIdNone);
      free.push_back(*it);
      released.erase(it);
      ++nextId;
      found = true;
      break;
    }
  }
}

}  // namespace

CSendWindowHeap::CSendWindowHeap(std::uint64_t bufferSize, std::uint64_t blockCount) {
  m_free.reserve(blockCount);
  for (std::uint64_t i = 0; i < blockCount; ++i) m_free.push_back(std::make_shared<CTrafficBlock>(bufferSize));
  m_freeAvailable.set();
}

traffic_block_ptr_t CSendWindowHeap::Allocate() {
  try {
    if (!m_freeAvailable.wait(kTrafficWaitMs))
      throw exc::runtime_exc_t("Network delivery heap: Timed out to wait for free block.");
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_terminated) throw exc::term_exc_t();
    if (m_free.empty()) throw exc::runtime_exc_t("There is no free traffic blocks, but it's state is signaled.");
    traffic_block_ptr_t block = m_free.front();
    m_free.erase(m_free.begin());
    if (m_free.empty()) m_freeAvailable.reset();
    return block;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to allocate free traffic block.", e);
  }
}

void CSendWindowHeap::Release(const traffic_block_ptr_t& block) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_sentBytes += block->GetWireSize();
  m_released.push_back(block);
  if (block->GetBlockId() != m_nextId) return;
  FreeReleasedInOrder(m_released, m_nextId, m_free);
  m_freeAvailable.set();
}

void CSendWindowHeap::Terminate() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_terminated = true;
  m_freeAvailable.set();
}

std::uint64_t CSendWindowHeap::GetSentBytes() const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return m_sentBytes;
}

void CRecvRequest::Prepare(const STrafficBlockHeader& header) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_done.reset();
  m_header = header;
}

std::uint64_t CRecvRequest::GetBlockId() const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return m_header.BlockId;
}

traffic_block_ptr_t CRecvRequest::Wait() {
  if (!m_done.wait(kRecvRequestWarnMs)) {
    logging::channels::alg().warning(util::str_format(
        "Timed out to wait for block, block index '%1' (Wait loop will be continued, timeout '%2' minutes ).",
        GetBlockId(), kTrafficWaitMs / 60000));
    if (!m_done.wait(kTrafficWaitMs))
      throw exc::runtime_exc_t("Network receive heap: Timed out to wait for free block.");
  }
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (m_terminated) throw exc::term_exc_t();
  if (!m_block) throw exc::runtime_exc_t("There is no free traffic block, but the associated event is signaled.");
  return m_block;
}

void CRecvRequest::Assign(const traffic_block_ptr_t& block) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_block = block;
  m_done.set();
}

void CRecvRequest::Terminate() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_terminated = true;
  m_done.set();
}

CRecvWindowHeap::CRecvWindowHeap(std::uint64_t bufferSize, std::uint64_t blockCount)
    : m_window(blockCount), m_capacity(bufferSize > kTrafficHeaderSize ? bufferSize - kTrafficHeaderSize : 0) {
  for (std::uint64_t i = 0; i < blockCount; ++i) m_free.push_back(std::make_shared<CTrafficBlock>(bufferSize));
}

CRecvWindowHeap::~CRecvWindowHeap() {
  try {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    for (auto& entry : m_requests) entry.second->Terminate();
  } catch (const std::exception& e) {
    logging::log_exception(e);
  }
}

std::vector<std::uint64_t> CRecvWindowHeap::GetWaitingBlockIds() const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  std::vector<std::uint64_t> ids;
  for (const auto& entry : m_requests) ids.push_back(entry.first);
  return ids;
}

traffic_block_ptr_t CRecvWindowHeap::Allocate(const recv_request_ptr_t& request) {
  PushRequest(request);
  try {
    traffic_block_ptr_t block = request->Wait();
    RemoveRequest(request);
    return block;
  } catch (...) {
    RemoveRequest(request);
    throw;
  }
}

void CRecvWindowHeap::PushRequest(const recv_request_ptr_t& request) {
  const std::uint64_t id = request->GetBlockId();
  try {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Two threads waiting for one id: the one replaced would never be served
    // and its stream would never end.
    const auto found = m_requests.find(id);
    if (found != m_requests.end() && found->second != request)
      throw exc::runtime_exc_t("Traffic block '%1' is received on two connections at once.", id);
    m_requests[id] = request;
    if (m_terminated)
      request->Terminate();
    else
      Serve();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to push request to allocate block buffer (recv. block ID: '%1').", id, e);
  }
}

void CRecvWindowHeap::RemoveRequest(const recv_request_ptr_t& request) {
  const std::uint64_t id = request->GetBlockId();
  try {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const auto found = m_requests.find(id);
    // Another thread's request under the same id is not this one's to drop.
    if (found != m_requests.end() && found->second == request) m_requests.erase(found);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to release request to allocate block buffer (recv. block ID: '%1').", id, e);
  }
}

void CRecvWindowHeap::Serve() {
  try {
    while (!m_requests.empty() && !m_free.empty()) {
      const auto first = m_requests.begin();
      // The window: a block far ahead of the reader waits for it to catch up.
      if (first->first >= m_nextId + m_window) break;
      traffic_block_ptr_t block = m_free.front();
      m_free.pop_front();
      const recv_request_ptr_t request = first->second;
      m_requests.erase(first);
      request->Assign(block);
    }
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to allocate transmission buffers. Number of allocation requests: '%1'.",
                            static_cast<std::uint64_t>(m_requests.size()), e);
  }
}

void CRecvWindowHeap::Release(const traffic_block_ptr_t& block) {
  const std::uint64_t id = block->GetBlockId();
  try {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_released.push_back(block);
    FreeReleasedInOrder(m_released, m_nextId, m_free);
    Serve();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to release received traffic block (block ID: '%1').", id, e);
  }
}

void CRecvWindowHeap::Terminate() {
  try {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_terminated = true;
    for (auto& entry : m_requests) entry.second->Terminate();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to set 'termination' flag for receive heap.", e);
  }
}

}  // namespace alglib::transmission::net
