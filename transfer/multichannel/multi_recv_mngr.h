// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "io/block/content_buf.h"
#include "transfer/multichannel/transmission_mngr.h"

class CAllStopEvtsSubscription;

namespace io {
class io_dev_pool_t;
}

namespace synch {
class CStopEvt;
}

namespace alglib::transmission::net {

class CRecvWindowHeap;
class CRecvQueue;
class CRecvThread;
class CRecvRetryThread;

// The receiving side of a multi-channel transfer over a pool's connections:
// one receive thread per transport connection, and with a traffic-control
// connection a thread that acknowledges blocks and fetches damaged ones
// again. One pipeline thread asks for the areas.
class CMultiRecvMngr : public IRecvMngr {
 public:
  // A pool without a transport connection is refused. The reader waits for
  // the next block up to the session's idle time-out (GetNetworkIdleTimeoutMs).
  CMultiRecvMngr(const std::string& name, const std::shared_ptr<io::io_dev_pool_t>& pool);
  // The same with the reader's wait for a block given in milliseconds.
  CMultiRecvMngr(const std::string& name, const std::shared_ptr<io::io_dev_pool_t>& pool, std::int32_t blockWaitMs);
  ~CMultiRecvMngr() override;
  CMultiRecvMngr(const CMultiRecvMngr&) = delete;
  CMultiRecvMngr& operator=(const CMultiRecvMngr&) = delete;

  std::shared_ptr<io::area::IArea> ReceiveArea() override;
  // The count read, 0 at the end.
  std::uint64_t ReceiveData(void* bytes, std::uint64_t count);
  // Shrunk to the count read; false at the end.
  bool ReceiveData(std::vector<std::uint8_t>& bytes);
  // A u32 size and the bytes; an empty reference at the end.
  io::block::content_ref_t ReceiveContentBuffer();
  // False at the end of the data, the object untouched.
  bool ReceiveSerializable(ISerializableObject& object);
  bool WaitForData();
  std::uint64_t GetCorruptedBlockCount() const;
  void SubscribeStopEvent(const std::shared_ptr<synch::CStopEvt>& event);

  std::uint64_t GetReceiveThreadCount() const { return m_threads.size(); }
  bool HasRetryThread() const { return m_retryThread != nullptr; }

 private:
  // Waits for data; false at the end (after the finish message).
  bool WaitOrFinish();
  template <class F>
  auto Guarded(const F& step) -> decltype(step());

  std::vector<std::shared_ptr<CRecvThread>> m_threads;
  std::shared_ptr<CRecvRetryThread> m_retryThread;
  std::shared_ptr<synch::i_completion_port> m_port;
  std::unique_ptr<CAllStopEvtsSubscription> m_stopSubscription;
  std::shared_ptr<CRecvWindowHeap> m_heap;
  std::shared_ptr<CRecvQueue> m_queue;
  std::string m_name;
  std::vector<std::shared_ptr<synch::CStopEvt>> m_stopEvents;
};

}  // namespace alglib::transmission::net
