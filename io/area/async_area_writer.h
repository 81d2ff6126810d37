// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/synch/completion_port.h"
#include "core/synch/thread.h"
#include "io/area/area.h"
#include "io/area/area_request_queue.h"
#include "io/area/area_write_dev.h"

namespace io::area {

// The target end of an asynchronous area pipeline.
class async_area_writer_t {
 public:
  class callback_t {
   public:
    virtual ~callback_t() = default;
    virtual void OnAreaWritten(std::int32_t requestId) = 0;
  };

  virtual ~async_area_writer_t() = default;
  // Queues one area for writing and returns at once.
  virtual void WriteArea(std::int32_t requestId, const area_ptr_t& area,
                         const std::shared_ptr<callback_t>& callback) = 0;
  virtual void Shutdown() = 0;
};

namespace baseimpl {

// Writes areas into one target on a thread of its own ("Area writer: " + the
// target's name), one at a time in the order WriteArea was called; callbacks
// run on that thread. When the job's port completes, the thread finalizes the
// target once, with the port, and ends.
//
// Every failure (of the target, of a callback, of Finalize, or a block
// confirmation failure of a sending target) fails the port, so the owner never
// takes an aborted transfer for a finished one; the target is still finalized
// exactly once, with the failed port. The port keeps the target's exception
// class: a confirmation failure stays an exc::CConfirmationError. The writer
// never completes the port on success.
class basic_async_area_writer_t : public async_area_writer_t {
 public:
  using request_t = area_request_t<callback_t>;

  basic_async_area_writer_t(std::shared_ptr<area_write_dev_t> target, std::shared_ptr<synch::i_completion_port> port);
  // Shutdown; a failure is logged.
  ~basic_async_area_writer_t() override;

  // Any thread; takes only the queue's lock.
  void WriteArea(std::int32_t requestId, const area_ptr_t& area, const std::shared_ptr<callback_t>& callback) override;
  // While the job is open this stops it ("Destructor of asynchronous write
  // processing was called before the processing thread finished. ..."); then
  // joins the thread.
  void Shutdown() override;

 private:
  static void ThreadProc(void* argument);
  void Body();
  void Loop();
  void WriteOne();
  void FinalizeAfterFailure(bool finalized);
  // The target's name; a failure is logged and gives an empty name.
  std::string TargetName();

  std::shared_ptr<synch::thread_t> m_thread;
  std::shared_ptr<area_write_dev_t> m_target;
  std::shared_ptr<synch::i_completion_port> m_port;
  area_request_queue_t<callback_t> m_queue;
};

}  // namespace baseimpl
}  // namespace io::area
