// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/perf/event_ids.h"
#include "core/synch/completion_port.h"
#include "core/synch/thread.h"
#include "io/area/area.h"
#include "io/area/area_read_dev.h"
#include "io/area/area_request_queue.h"

namespace io::area {

// The source end of an asynchronous area pipeline: each request gets the
// next area of the source, or the word that there are no more.
class async_area_reader_t {
 public:
  class callback_t {
   public:
    virtual ~callback_t() = default;
    virtual void OnAreaRead(std::int32_t requestId, const area_ptr_t& area) = 0;
    // The source is exhausted; this request gets no area.
    virtual void OnEndOfAreas(std::int32_t requestId) = 0;
  };

  virtual ~async_area_reader_t() = default;
  // Queues one read request and returns at once.
  virtual void RequestArea(std::int32_t requestId, const std::shared_ptr<callback_t>& callback) = 0;
  virtual std::string GetName() = 0;
  virtual void Shutdown() = 0;
};

// An area source that can make an asynchronous reader of its own (one that
// reads ahead or in parallel where the plain reader goes block by block).
class IAsyncAreaReaderCreator {
 public:
  virtual ~IAsyncAreaReaderCreator() = default;
  // A reader of this source that reports its failures to `port`, or null
  // when the source cannot make one now; the caller then reads it through
  // the plain reader.
  virtual std::shared_ptr<async_area_reader_t> CreateAsyncReader(
      const std::shared_ptr<synch::i_completion_port>& port) = 0;
};

namespace baseimpl {

// Reads areas from one source on a thread of its own ("area reader : " +
// the source's name), strictly one at a time in source order, and hands them
// to the requests in the order the requests were queued; callbacks run on
// that thread. Once the source is exhausted every later request gets
// OnEndOfAreas without the source being read again. A failure fails the
// job's port; the port's completion ends the thread (requests still queued
// get no callback). The reader never completes the port.
class basic_async_area_reader_t : public async_area_reader_t {
 public:
  using request_t = area_request_t<callback_t>;

  basic_async_area_reader_t(std::shared_ptr<area_read_dev_t> source, std::shared_ptr<synch::i_completion_port> port);
  // Shutdown; a failure is logged.
  ~basic_async_area_reader_t() override;

  // Any thread; takes only the queue's lock.
  void RequestArea(std::int32_t requestId, const std::shared_ptr<callback_t>& callback) override;
  std::string GetName() override;
  // While the job is open this stops it ("Asynchronous read controller:
  // destructor called before the processing thread has finished."); then
  // joins the thread.
  void Shutdown() override;

 private:
  static void ThreadProc(void* argument);
  void Body();
  void Loop();
  void ServeOne();

  area_request_queue_t<callback_t> m_queue;
  std::shared_ptr<area_read_dev_t> m_source;
  std::shared_ptr<synch::i_completion_port> m_port;
  std::shared_ptr<synch::thread_t> m_thread;
  bool m_endOfAreas = false;
};

}  // namespace baseimpl
}  // namespace io::area
