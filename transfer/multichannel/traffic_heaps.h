// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "core/synch/event.h"
#include "transfer/multichannel/traffic_block.h"

// Preallocated blocks of each side of the multi-channel transfer. A block
// becomes free again only when every block with a smaller id has come back,
// so the heap is also a sliding window over block ids: the fastest
// connection never runs more than the heap's size ahead of the slowest.
namespace alglib::transmission::net {

// Waits of the transfer: 7 days.
inline constexpr std::int32_t kTrafficWaitMs = 604800000;
// A receive request warns after this long and then waits kTrafficWaitMs more.
inline constexpr std::int32_t kRecvRequestWarnMs = 300000;

// Sending side: the upload queue allocates, upload threads release.
class CSendWindowHeap {
 public:
  CSendWindowHeap(std::uint64_t bufferSize, std::uint64_t blockCount);
  CSendWindowHeap(const CSendWindowHeap&) = delete;
  CSendWindowHeap& operator=(const CSendWindowHeap&) = delete;

  // Waits for a free block; exc::term_exc_t once terminated. The block keeps
  // its last header until the caller resets it.
  traffic_block_ptr_t Allocate();
  void Release(const traffic_block_ptr_t& block);
  void Terminate();
  // Wire bytes (headers included) of every block released.
  std::uint64_t GetSentBytes() const;

 private:
  mutable std::recursive_mutex m_mutex;
  synch::posix_event_t m_freeAvailable{false};
  std::uint64_t m_sentBytes = 0;
  std::uint64_t m_nextId = 0;
  std::list<traffic_block_ptr_t> m_released;
  std::vector<traffic_block_ptr_t> m_free;
  bool m_terminated = false;
};

// One receive thread's request for a buffer, reused for every block.
// Waited on by that thread only; Assign and Terminate come from any thread.
class CRecvRequest {
 public:
  CRecvRequest() = default;
  CRecvRequest(const CRecvRequest&) = delete;
  CRecvRequest& operator=(const CRecvRequest&) = delete;

  void Prepare(const STrafficBlockHeader& header);
  std::uint64_t GetBlockId() const;
  const STrafficBlockHeader& GetHeader() const { return m_header; }
  // Warns after 5 minutes and waits 7 days more; exc::term_exc_t once terminated.
  traffic_block_ptr_t Wait();
  void Assign(const traffic_block_ptr_t& block);
  void Terminate();

 private:
  mutable std::recursive_mutex m_mutex;
  synch::posix_event_t m_done{false};
  STrafficBlockHeader m_header;
  bool m_terminated = false;
  traffic_block_ptr_t m_block;
};

using recv_request_ptr_t = std::shared_ptr<CRecvRequest>;

// Receiving side: receive threads ask for a buffer for the block id whose
// header they read; the ordered reader releases blocks after reading them.
// Lock order: heap, then request.
class CRecvWindowHeap {
 public:
  CRecvWindowHeap(std::uint64_t bufferSize, std::uint64_t blockCount);
  ~CRecvWindowHeap();
  CRecvWindowHeap(const CRecvWindowHeap&) = delete;
  CRecvWindowHeap& operator=(const CRecvWindowHeap&) = delete;

  // The request's header must be prepared.
  traffic_block_ptr_t Allocate(const recv_request_ptr_t& request);
  void PushRequest(const recv_request_ptr_t& request);
  void RemoveRequest(const recv_request_ptr_t& request);
  void Release(const traffic_block_ptr_t& block);
  void Terminate();

  // Payload capacity of the heap's blocks.
  std::uint64_t GetBlockCapacity() const { return m_capacity; }
  // The block ids whose buffer requests wait, ascending.
  std::vector<std::uint64_t> GetWaitingBlockIds() const;

 private:
  void Serve();

  mutable std::recursive_mutex m_mutex;
  std::uint64_t m_nextId = 0;
  const std::uint64_t m_window;
  const std::uint64_t m_capacity;
  std::map<std::uint64_t, recv_request_ptr_t> m_requests;
  std::list<traffic_block_ptr_t> m_released;
  std::list<traffic_block_ptr_t> m_free;
  bool m_terminated = false;
};

}  // namespace alglib::transmission::net
