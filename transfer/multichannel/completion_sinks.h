// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>

#include "core/synch/trigger.h"

// Sinks on a transfer's completion port: when the port completes (the first
// failure of any thread does that) each unblocks the object it guards, so no
// thread of the transfer waits for ever. They run on the thread that
// completes the port, under its lock: they only terminate or close.
namespace alglib::transmission::net {

class CSendWindowHeap;
class CRecvWindowHeap;
class CRecvRequest;

// Weak: the heap may go before the port.
class CSendWindowCompletionSink : public synch::trigger_sink_t {
 public:
  explicit CSendWindowCompletionSink(std::weak_ptr<CSendWindowHeap> heap) : m_heap(std::move(heap)) {}
  void notify(bool state) override;

 private:
  std::weak_ptr<CSendWindowHeap> m_heap;
};

class CTrafficHeapCompletionSink : public synch::trigger_sink_t {
 public:
  explicit CTrafficHeapCompletionSink(std::shared_ptr<CRecvWindowHeap> heap) : m_heap(std::move(heap)) {}
  void notify(bool state) override;

 private:
  std::shared_ptr<CRecvWindowHeap> m_heap;
};

class CRecvRequestCompletionSink : public synch::trigger_sink_t {
 public:
  explicit CRecvRequestCompletionSink(std::shared_ptr<CRecvRequest> request) : m_request(std::move(request)) {}
  void notify(bool state) override;

 private:
  std::shared_ptr<CRecvRequest> m_request;
};

}  // namespace alglib::transmission::net
