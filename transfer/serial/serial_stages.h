// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "core/io/io_dev.h"
#include "io/synch/proc_thread.h"
#include "transfer/serial/abortable_queue.h"

namespace alglib::compress {
class CZlibCompressionAlg;
}

namespace alglib::serial {

// Serial frame, the format between sender_t and receiver_t:
//   u32 little-endian length, then `length` payload bytes; nothing between
//   frames. A zero length (00 00 00 00, no payload) ends the stream.
// In the streaming devices every payload is one zlib stream (level 1) of at
// most one chunk of data.
inline constexpr std::uint64_t kFrameLengthSize = 4;
// Bytes of data the streaming devices put into one frame.
inline constexpr std::uint64_t kStreamChunkSize = 0x20000;

// An empty handle, or one whose record carries no buffer, ends the stream.
inline bool is_end_marker(const io::block::content_ref_t& item) { return item.GetPtr() == nullptr; }

// Compresses every buffer of `input` into one zlib stream (level 1) and
// passes it on; passes the end marker on and returns.
class compressor_t : public synch::async_processing_stage_t {
 public:
  compressor_t(std::shared_ptr<content_queue_t> input, std::shared_ptr<content_queue_t> output,
               std::uint64_t chunkSize);
  void Run() override;
  std::string GetName() override { return "compressor"; }

 private:
  std::shared_ptr<content_queue_t> m_input;
  std::shared_ptr<content_queue_t> m_output;
  std::shared_ptr<compress::CZlibCompressionAlg> m_codec;
};

// Turns every zlib stream of `input` back into its data. The data of one
// frame never exceeds the chunk size: a payload that would inflate beyond it
// is refused before anything larger is allocated.
class decompressor_t : public synch::async_processing_stage_t {
 public:
  decompressor_t(std::shared_ptr<content_queue_t> input, std::shared_ptr<content_queue_t> output,
                 std::uint64_t chunkSize);
  void Run() override;
  std::string GetName() override { return "decompressor"; }

 private:
  std::shared_ptr<content_queue_t> m_input;
  std::shared_ptr<content_queue_t> m_output;
  std::shared_ptr<compress::CZlibCompressionAlg> m_codec;
  std::uint64_t m_chunkSize;
  std::uint64_t m_frame = 0;
};

// Reads frames from `source` into pooled buffers until the zero length.
// The bytes come from a peer or a file: a length above what one compressed
// chunk can take, a frame cut short, and a source that ends before the zero
// length all fail, naming the frame.
class receiver_t : public synch::async_processing_stage_t {
 public:
  receiver_t(std::shared_ptr<io::io_dev_t> source, std::shared_ptr<content_queue_t> output,
             std::uint64_t chunkSize = kStreamChunkSize);
  void Run() override;
  std::string GetName() override { return "serial receiver"; }
  // Frame bytes read so far (lengths included, the terminator not); written
  // only by the stage's thread.
  std::uint64_t GetTotal() const { return m_total.load(std::memory_order_relaxed); }

 private:
  std::shared_ptr<io::io_dev_t> m_source;
  std::shared_ptr<content_queue_t> m_output;
  std::uint64_t m_maxFrame;
  std::atomic<std::uint64_t> m_total{0};
};

// Writes every buffer of `input` as one frame to `sink`; at the end marker
// writes the zero length and completes the device's port.
class sender_t : public synch::async_processing_stage_t {
 public:
  sender_t(std::shared_ptr<io::io_dev_t> sink, std::shared_ptr<content_queue_t> input,
           std::shared_ptr<synch::i_completion_port> port);
  void Run() override;
  std::string GetName() override { return "serial sender"; }
  // Frame bytes written so far (lengths included, the terminator not).
  std::uint64_t GetTotal() const { return m_total.load(std::memory_order_relaxed); }

  // Fails with "Unable to downcast value. Value is too large: [n]." when the
  // size does not fit the u32 length field.
  static std::uint32_t FrameLength(std::uint64_t size);

 private:
  std::shared_ptr<content_queue_t> m_input;
  std::shared_ptr<io::io_dev_t> m_sink;
  std::shared_ptr<synch::i_completion_port> m_port;
  std::atomic<std::uint64_t> m_total{0};
};

}  // namespace alglib::serial
