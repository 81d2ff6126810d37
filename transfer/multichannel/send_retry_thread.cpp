// SPDX-License-Identifier: GPL-3.0-or-later
#include "transfer/multichannel/send_retry_thread.h"

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/io/io_dev.h"
#include "core/synch/completion_port.h"
#include "core/synch/thread.h"
#include "io/auto_close_dev.h"
#include "logging/channels.h"
#include "logging/exc_report.h"
#include "logging/options/options.h"
#include "logging/trace.h"
#include "transfer/multichannel/traffic_control.h"

namespace alglib::transmission::net {

namespace {
// Keeps copies of sent blocks in a map ordered by block id and serves the receiver's control
// messages from it. Upload threads add copies, while the retry thread reads one fixed-size message
// at a time: an acknowledgement drops copies, a resend request writes one back on the same
// connection, and a finish request ends the loop. The history's mutex guards the map and the spare
// buffers, and is not held during network I/O. Completion of the port closes the connection to
// break a pending read. Failures of the thread go into the port, so a caller learns of them
// through WaitFinish, not through the destructor.
constexpr std::int32_t kRetryThreadDisposeWaitMs = 20000;
constexpr std::int32_t kMinStopTimeoutMs = 10000;
}  // namespace

// Zero and negative option values end at the floor too: 3000 gives 10000, while 60000 stays as it
// is.
std::int32_t GetUploadStopTimeoutMs() {
  const std::int32_t value = CAgentOptions::Instance().GetMaxUploadStopTimeoutMs();
  return value < kMinStopTimeoutMs ? kMinStopTimeoutMs : value;
}

// Stops later additions only. Blocks already held stay available to Find until they are
// acknowledged or cleared.
void CSendHistory::SwitchOff() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_switchedOff = true;
}

bool CSendHistory::IsSwitchedOff() const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return m_switchedOff;
}

// Stores the pointer itself, which must not be null; a block with an id already present replaces
// the older one.
void CSendHistory::Add(const traffic_block_ptr_t& copy) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (m_switchedOff) return;
  m_blocks[copy->GetBlockId()] = copy;
  // The check runs after the insertion: with 149 blocks held, a new id makes 150 and the lowest id
  // is erased, leaving 149. As upload threads may add out of order, the lowest id can be the block
  // just added.
  if (m_blocks.size() < kSendHistoryLimit) return;
  if (!m_overflowWarned) {
    logging::channels::alg().warning(
        util::str_format("Traffic history overflow : number of blocks in history '%1', limit '%2'.",
                         static_cast<std::uint64_t>(m_blocks.size()), kSendHistoryLimit));
    m_overflowWarned = true;
  }
  while (m_blocks.size() >= kSendHistoryLimit) m_blocks.erase(m_blocks.begin());
}

// Allocation and copying happen outside the lock, so upload threads don't hold each other up for
// the length of a block copy. Add tests the switch again, since it may have been turned off in
// between.
void CSendHistory::AddCopyOf(const CTrafficBlock& block) {
  traffic_block_ptr_t copy;
  {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_switchedOff) return;
    if (!m_spare.empty()) {
      copy = std::move(m_spare.back());
      m_spare.pop_back();
    }
  }
  // CopyFrom throws on a different capacity, so a spare that doesn't fit is replaced. The
  // constructor takes the whole buffer size, hence the added header.
  if (!copy || copy->GetCapacity() != block.GetCapacity())
    copy = std::make_shared<CTrafficBlock>(block.GetCapacity() + kTrafficHeaderSize);
  copy->CopyFrom(block);
  Add(copy);
}

// Under the lock, from AcknowledgeUpTo only: that runs on the send retry
// thread, the one user of Find, so a block only the history holds is no
// longer read anywhere and may be written again.
void CSendHistory::Recycle(traffic_block_ptr_t block) {
  // The caller must move its pointer in: a reference left in the map would make the count 2 and
  // nothing would be reused. Blocks that don't qualify are released on return.
  if (block.use_count() == 1 && m_spare.size() < kSendHistorySpareLimit) m_spare.push_back(std::move(block));
}

// The returned pointer keeps the block alive after the lock is released, even if an overflow in
// Add erases it from the map meanwhile.
traffic_block_ptr_t CSendHistory::Find(std::uint64_t blockId) const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  const auto found = m_blocks.find(blockId);
  return found == m_blocks.end() ? nullptr : found->second;
}

std::uint64_t CSendHistory::GetLowestId() const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return m_blocks.empty() ? kTrafficBlockIdNone : m_blocks.begin()->first;
}

std::uint64_t CSendHistory::GetCount() const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return m_blocks.size();
}

void CSendHistory::AcknowledgeUpTo(std::uint64_t blockId) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  // The end is the first id above the acknowledged one: with 3, 5 and 8 held, acknowledging 5
  // drops 3 and 5. An id below the lowest drops nothing.
  const auto end = m_blocks.upper_bound(blockId);
  // Moving leaves null pointers in the map until the erase below, so both steps must stay under
  // one lock or Find could return null for a present id.
  for (auto it = m_blocks.begin(); it != end; ++it) Recycle(std::move(it->second));
  m_blocks.erase(m_blocks.begin(), end);
}

void CSendHistory::Clear() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  logging::channels::alg().info("Clearing traffic history.");
  m_blocks.clear();
  m_spare.clear();
}

void CSendRetryThread_CompletionSink::notify(bool state) {
  if (!state) return;
  logging::channels::alg().info("Triggering traffic control completion sink ( sender side ).");
  io::auto_close_dev_t(m_connection).Close();
  logging::channels::alg().info("Traffic control connection is closed.");
}

CSendRetryThread::CSendRetryThread(std::shared_ptr<io::io_dev_t> connection, std::shared_ptr<CSendHistory> history,
                                   std::shared_ptr<synch::i_completion_port> port)
    : m_connection(std::move(connection)), m_port(std::move(port)), m_history(std::move(history)) {
  // The sink holds its own reference to the connection and none to this object, so a late
  // notification doesn't depend on this object's lifetime.
  m_port->subscribe_completed(std::make_shared<CSendRetryThread_CompletionSink>(m_connection));
  // Body works on a plain pointer to this object, so the thread is created only after the members
  // it uses are set.
  m_thread = std::make_shared<synch::thread_t>(&CSendRetryThread::ThreadProc, this, "Send retry thread");
}

CSendRetryThread::~CSendRetryThread() {
  try {
    if (m_thread->is_running() && !m_thread->wait(kRetryThreadDisposeWaitMs)) {
      const std::int32_t timeout = GetUploadStopTimeoutMs();
      logging::channels::alg().warning(util::str_format(
          "Terminating traffic control thread ( disposing network connection ), timeout: %1 ms.", timeout));
      // Closing comes before the join because a thread blocked in Read would otherwise have no
      // reason to end. With the smallest timeout, the two waits add up to 20 + 10 = 30 s.
      io::auto_close_dev_t(m_connection).Close();
      m_thread->join(timeout);
      logging::channels::alg().warning("Traffic control thread was terminated.");
    }
  } catch (const std::exception& e) {
    logging::channels::alg().error_exc("Failed to destroy traffic control thread ( source side ).", e);
  } catch (...) {
  }
}

void CSendRetryThread::WaitFinish() {
  try {
    const std::int32_t timeout = GetUploadStopTimeoutMs();
    logging::channels::alg().info(util::str_format("Wait for send retry thread to finish, timeout: %1 ms.", timeout));
    m_thread->join(timeout);
    // Body stores its exceptions in the port instead of letting them out, so a successful join
    // alone doesn't mean success. Checking before the join could miss a failure still to come.
    m_port->throw_if_failed();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to join send retry thread. Transmission was not correctly finalized.", e);
  }
}

void CSendRetryThread::ThreadProc(void* self) {
  synch::set_current_thread_name("CSendRetryThread");
  static_cast<CSendRetryThread*>(self)->Body();
}

void CSendRetryThread::Body() {
  const auto& log = logging::channels::alg();
  log.info("Traffic control thread is started ( source side ).");
  // Empties the history on every way out of Body, after the handler below has reported a failure.
  // Its destructor catches exceptions because one escaping from it would end the process.
  struct history_guard_t {
    CSendHistory& history;
    ~history_guard_t() {
      try {
        history.Clear();
      } catch (const std::exception& e) {
        logging::channels::alg().error_exc("Failed to cleanup traffic history.", e);
      }
    }
  } guard{*m_history};
  try {
    for (;;) {
      std::uint8_t bytes[kControlMessageSize];
      const std::uint64_t got = m_connection->Read(bytes, sizeof(bytes));
      if (got != kControlMessageSize)
        throw exc::runtime_exc_t(
            "Unable to read traffic control message from network. Only '%1' bytes retrieved instead of '%2'.", got,
            kControlMessageSize);
      // A failure recorded elsewhere in the transfer ends this loop too, before the message is
      // acted on.
      m_port->throw_if_failed();
      const STrafficControlMessage message = STrafficControlMessage::FromBytes(bytes);
      if (message.Type == kControlSendAck) {
        const std::uint64_t id = message.BlockId;
        // The first test keeps the unsigned subtraction from wrapping when an id is below the last
        // one logged. Starting from 0, id 2500 isn't logged but 2501 is.
        if (id >= m_lastLoggedAck && id - m_lastLoggedAck > kAckLogStep) {
          log.info(util::str_format("Received traffic acknowledge: '%1'.", id));
          m_lastLoggedAck = id;
        }
        m_history->AcknowledgeUpTo(id);
      } else if (message.Type == kControlResendReq) {
        Resend(message.BlockId);
      } else if (message.Type == kControlFinReq) {
        break;
      } else {
        // Skipping an unknown message is possible because all messages have the same size, so the
        // next read still starts at a message boundary.
        log.info(util::str_format("Received traffic control message of unknown type: '%1'.",
                                  util::to_str(static_cast<std::int32_t>(message.Type))));
      }
    }
    log.info("Received finalization acknowledge");
    log.info("Traffic control thread is finished ( source side ).");
  } catch (const std::exception& e) {
    log.error_exc("Traffic control thread has failed ( source side ).", e);
    // An earlier failure is kept, as it is more likely the cause than this one.
    if (!m_port->is_failed()) m_port->set_failed_with_msg("Traffic control thread has failed on the source side.", e);
  }
}

void CSendRetryThread::Resend(std::uint64_t blockId) {
  logging::trace_t scope(logging::channels::alg(), util::str_format("re-sending traffic block '%1'.", blockId));
  try {
    const traffic_block_ptr_t block = m_history->Find(blockId);
    if (!block) {
      logging::channels::alg().warning(util::str_format("There is no traffic block '%1' in traffic history.", blockId));
      // The receiver is waiting for a header in reply. The marker lets ReadResentBlock fail at
      // once; it tests for the marker before the header CRC, so the marker needs no sealing. The
      // throw then makes Body fail the port.
      STrafficBlockHeader marker;
      marker.MakeEndMarker();
      std::uint8_t bytes[kTrafficHeaderSize];
      marker.ToBytes(bytes);
      m_connection->Write(bytes, sizeof(bytes));
      throw exc::runtime_exc_t(
          "Unable to resend traffic block '%1' because traffic history doesn't contain this block. History low block "
          "id '%2'.",
          blockId, m_history->GetLowestId());
    }
    std::uint64_t size = 0;
    std::uint32_t dataCrc = 0;
    // Seal writes fresh CRCs into the stored copy itself, so the copy needn't have been sealed
    // when it was added.
    const std::uint8_t* image = block->Seal(size, dataCrc);
    const std::uint64_t written = m_connection->Write(image, size);
    if (written != size)
      throw exc::runtime_exc_t("Unable to re-send '%1' bytes: only '%2' bytes were delivered.", size, written);
    scope.finish_with_message(util::str_format("Traffic block was re-sent successfully, block index '%1',  crc '%2'.",
                                               blockId, util::to_str(static_cast<std::int32_t>(dataCrc))));
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to resend traffic block '%1'.", blockId, e);
  }
}

}  // namespace alglib::transmission::net
