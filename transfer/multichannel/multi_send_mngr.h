// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "transfer/multichannel/transmission_mngr.h"

namespace io {
class io_dev_pool_t;
}
namespace io::block {
class CContentBuf;
}  // namespace io::block

namespace alglib::transmission::net {

class CSendWindowHeap;
class CSendHistory;
class CSendRetryThread;
class CSendThread;
class CSendQueue;
class IFlushSubscriber;

// The sending side of a multi-channel transfer over a pool's connections:
// one upload thread per transport connection, and with a traffic-control
// connection a history of sent blocks and a thread answering the receiver.
// One pipeline thread calls SendArea and then Finalize.
class CMultiSendMngr : public ISendMngr {
 public:
  // A pool without a transport connection is refused.
  explicit CMultiSendMngr(const std::shared_ptr<io::io_dev_pool_t>& pool);
  ~CMultiSendMngr() override;
  CMultiSendMngr(const CMultiSendMngr&) = delete;
  CMultiSendMngr& operator=(const CMultiSendMngr&) = delete;

  void SendArea(const std::shared_ptr<io::area::IArea>& area) override;
  void Finalize(const std::shared_ptr<synch::i_completion_port>& port) override;
  std::uint64_t GetSentBytes() override;

  std::uint64_t UploadData(const void* bytes, std::uint64_t count);
  // u32 size, then the bytes.
  void UploadContentBuffer(const io::block::CContentBuf& buffer);
  void UploadSerializable(const ISerializableObject& object);
  void Flush();
  void AddFlushSubscriber(std::shared_ptr<IFlushSubscriber> subscriber);

  std::uint64_t GetUploadThreadCount() const { return m_threads.size(); }
  bool HasSendRetryThread() const { return m_retryThread != nullptr; }

 private:
  template <class F, class L>
  void Guarded(const F& step, const L& addLine);

  std::shared_ptr<synch::i_completion_port> m_port;
  std::shared_ptr<CSendWindowHeap> m_heap;
  std::shared_ptr<CSendHistory> m_history;
  std::shared_ptr<CSendRetryThread> m_retryThread;
  std::vector<std::shared_ptr<CSendThread>> m_threads;
  std::shared_ptr<CSendQueue> m_queue;
};

}  // namespace alglib::transmission::net
