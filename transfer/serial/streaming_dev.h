// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "core/io/io_dev.h"
#include "core/io/mem_stream.h"
#include "transfer/serial/serial_stages.h"

namespace synch {
class CStopEvtSubscription;
}

namespace alglib::serial {

// A byte device that cuts what is written into chunks, compresses them and
// writes them as a framed stream to `target`, on two stage threads. One
// caller thread at a time; Finish must run before the stream is complete.
// A failure anywhere (stage, stop event, Write) fails the device's port and
// every later Write and Finish fails with it.
class streaming_out_dev_t : public io::io_dev_t {
 public:
  streaming_out_dev_t(std::shared_ptr<io::io_dev_t> target, std::uint64_t chunkSize);
  ~streaming_out_dev_t() override;
  streaming_out_dev_t(const streaming_out_dev_t&) = delete;
  streaming_out_dev_t& operator=(const streaming_out_dev_t&) = delete;

  // Always fails: "streaming_out_dev_t is a write-only device.".
  std::uint64_t Read(void* buffer, std::uint64_t size) override;
  std::uint64_t Write(const void* buffer, std::uint64_t size) override;
  // Sends the rest and the end mark, waits until the stages have written it
  // all to the target, and reports a stage failure.
  void Finish();
  // Frame bytes written to the target (lengths included, end mark not).
  std::uint64_t GetSentBytes() const;

 private:
  void Flush();
  void Unsubscribe();

  std::shared_ptr<synch::completion_port_t> m_port;
  std::shared_ptr<synch::CStopEvtSubscription> m_stopSubscription;
  std::shared_ptr<content_queue_t> m_queue;
  std::list<std::shared_ptr<synch::proc_thread_t>> m_stages;
  std::shared_ptr<sender_t> m_sender;
  std::uint64_t m_chunkSize;
  io::block::content_ref_t m_current;
  std::uint64_t m_fill = 0;
};

// A byte device that reads a framed stream from `source` and serves its
// decompressed bytes, receiving and decompressing on two stage threads.
// Read returns fewer bytes than asked only at the end of the stream, and 0
// for every read after it. One caller thread at a time.
class streaming_in_dev_t : public io::io_dev_t {
 public:
  streaming_in_dev_t(std::shared_ptr<io::io_dev_t> source, std::uint64_t chunkSize);
  ~streaming_in_dev_t() override;
  streaming_in_dev_t(const streaming_in_dev_t&) = delete;
  streaming_in_dev_t& operator=(const streaming_in_dev_t&) = delete;

  std::uint64_t Read(void* buffer, std::uint64_t size) override;
  // Always fails: "streaming_in_dev_t is a read-only device.".
  std::uint64_t Write(const void* buffer, std::uint64_t size) override;
  // Frame bytes read from the source (lengths included, end mark not).
  std::uint64_t GetReceivedBytes() const;

 private:
  std::shared_ptr<synch::completion_port_t> m_port;
  std::shared_ptr<synch::CStopEvtSubscription> m_stopSubscription;
  std::shared_ptr<content_queue_t> m_queue;
  std::list<std::shared_ptr<synch::proc_thread_t>> m_stages;
  std::shared_ptr<receiver_t> m_receiver;
  std::shared_ptr<io::block::CContentBufReader> m_reader;
  io::block::content_ref_t m_current;
  bool m_ended = false;
};

using blob_dev_t = io::mem_dev_tt<std::vector<std::uint8_t>>;

// An output device writing into memory; FinishBlob finishes it and hands
// out the whole framed stream.
class mem_streaming_out_t {
 public:
  mem_streaming_out_t();
  const std::shared_ptr<streaming_out_dev_t>& GetDevice() const { return m_device; }
  std::vector<std::uint8_t> FinishBlob();

 private:
  std::shared_ptr<blob_dev_t> m_memory;
  std::shared_ptr<streaming_out_dev_t> m_device;
};

// An input device over a framed stream held in memory.
std::shared_ptr<streaming_in_dev_t> create_mem_streaming_in(std::vector<std::uint8_t> blob);

}  // namespace alglib::serial
