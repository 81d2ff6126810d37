// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/handler_message_device.h"

#include <exception>
#include <utility>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/synch/thread.h"
#include "logging/channels.h"

namespace disklib {

// Moves messages between its own queues and a handler's on two threads. The constructor creates
// the request and reply queues and takes the handler's two as forward and backward. Start launches
// one thread per direction; each enters RunLoop, which runs RequestLoop or ReplyLoop until Pop
// returns an empty message. Stop closes the queues to end those loops, then joins. m_startLock
// orders Start against Stop, while m_closed makes the closing happen once.
CHandlerMessageDevice::CHandlerMessageDevice(std::shared_ptr<io::message::IMessageDevice> handler)
    : m_handler(std::move(handler)) {
  if (!m_handler) throw exc::runtime_exc_t("CHandlerMessageDevice: Incorrect parameter <handler: {null}>");
  m_requestQueue = io::message::CSyncMessageQueue::Create();
  m_forwardQueue = m_handler->GetRequestQueue();
  m_backwardQueue = m_handler->GetReplyQueue();
  m_replyQueue = io::message::CSyncMessageQueue::Create();
  if (!m_forwardQueue || !m_backwardQueue)
    throw exc::runtime_exc_t("CHandlerMessageDevice: the handler has no request or reply queue");
}

CHandlerMessageDevice::~CHandlerMessageDevice() { Stop(); }

void CHandlerMessageDevice::Start() {
  std::lock_guard<std::mutex> guard(m_startLock);
  if (m_closed || m_started) return;
  m_requestThread = std::make_shared<synch::thread_t>(&CHandlerMessageDevice::RequestThreadProc, this,
                                                      "CHandlerMessageDevice request thread");
  try {
    m_replyThread = std::make_shared<synch::thread_t>(&CHandlerMessageDevice::ReplyThreadProc, this,
                                                      "CHandlerMessageDevice reply thread");
  } catch (const std::exception&) {
    // The request thread runs already and must not outlive the object.
    m_started = true;
    throw;
  }
  m_started = true;
}

void CHandlerMessageDevice::Stop() {
  try {
    // Comes before the lock and the joins: a Start that gets the lock later sees m_closed and
    // starts nothing, one already under way is waited for, and the threads need closed queues to
    // leave Pop.
    CloseQueues();
    std::lock_guard<std::mutex> guard(m_startLock);
    if (!m_started) return;
    if (m_requestThread) m_requestThread->join(-1);
    if (m_replyThread) m_replyThread->join(-1);
  } catch (const std::exception& e) {
    logging::channels::dsk().error_exc(e);
  }
}

void CHandlerMessageDevice::CloseQueues() {
  // exchange lets just one caller through, as both loops and Stop may arrive here at the same
  // time.
  if (m_closed.exchange(true)) return;
  m_requestQueue->Close();
  m_forwardQueue->Close();
  m_backwardQueue->Close();
  m_replyQueue->Close();
}

void CHandlerMessageDevice::RequestThreadProc(void* self) {
  // A pointer to a virtual member still dispatches virtually, so an override in a derived device
  // is what runs.
  static_cast<CHandlerMessageDevice*>(self)->RunLoop(&CHandlerMessageDevice::RequestLoop);
}

void CHandlerMessageDevice::ReplyThreadProc(void* self) {
  static_cast<CHandlerMessageDevice*>(self)->RunLoop(&CHandlerMessageDevice::ReplyLoop);
}

void CHandlerMessageDevice::RunLoop(void (CHandlerMessageDevice::*loop)()) {
  try {
    (this->*loop)();
  } catch (const std::exception& e) {
    try {
      logging::channels::dsk().error_exc(e);
      // A loop that threw has skipped its own CloseQueues; without this call the other thread
      // could wait in Pop for good.
      CloseQueues();
    } catch (const std::exception& handling) {
      logging::channels::dsk().error_exc(handling);
    }
  }
}

void CHandlerMessageDevice::RequestLoop() {
  try {
    while (const io::message::message_ptr_t message = m_requestQueue->Pop()) m_forwardQueue->Push(message);
    logging::channels::dsk().info("CHandlerMessageDevice: request message queue aborted");
    CloseQueues();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("CHandlerMessageDevice: failed to process CGenericMessage in RequestLoop", e);
  }
}

void CHandlerMessageDevice::ReplyLoop() {
  try {
    while (const io::message::message_ptr_t message = m_backwardQueue->Pop()) m_replyQueue->Push(message);
    logging::channels::dsk().info("CHandlerMessageDevice: response message queue aborted");
    CloseQueues();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("CHandlerMessageDevice: failed to process CGenericMessage in ReplyLoop", e);
  }
}

}  // namespace disklib
