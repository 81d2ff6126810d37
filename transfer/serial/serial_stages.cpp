// SPDX-License-Identifier: GPL-3.0-or-later
#include "transfer/serial/serial_stages.h"

#include <limits>

#include "compression/zlib_compression_alg.h"
#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/io/binary_stream.h"
#include "core/io/bounded_read.h"
#include "core/util/le_coding.h"
#include "io/byte_span.h"
#include "logging/channels.h"

namespace alglib::serial {

namespace {

// Reads until `size` bytes are in or the source ends; returns how many came.
std::uint64_t read_up_to(io::io_dev_t& source, std::uint8_t* buffer, std::uint64_t size) {
  // One Read may return fewer bytes than asked, so the loop goes on until the buffer is full or a
  // read returns 0. With size 4 and reads of 3 and 1 bytes, done goes 0, 3, 4.
  std::uint64_t done = 0;
  while (done < size) {
    const std::uint64_t got = source.Read(buffer + done, size - done);
    if (got == 0) break;
    // Without this check done could pass size, and the caller would count bytes that were never
    // placed in its buffer.
    if (got > size - done) throw exc::runtime_exc_t("Source device returned more bytes than asked.");
    done += got;
  }
  return done;
}

// A payload cut short, told apart from the source's own failures.
struct cut_frame_t {
  // Payload bytes that arrived before the source ended, for the receiver's message.
  std::uint64_t received;
};

// Handed to read_bounded as its handler for a short source; the second argument is not needed, as
// the receiver knows the frame's length.
[[noreturn]] void throw_cut_frame(std::uint64_t received, std::uint64_t) { throw cut_frame_t{received}; }

}  // namespace

compressor_t::compressor_t(std::shared_ptr<content_queue_t> input, std::shared_ptr<content_queue_t> output,
                           std::uint64_t chunkSize)
    : m_input(std::move(input)),
      m_output(std::move(output)),
      m_codec(std::make_shared<compress::CZlibCompressionAlg>(chunkSize, false)) {}

void compressor_t::Run() {
  try {
    for (;;) {
      io::block::content_ref_t item = m_input->Pop();
      if (is_end_marker(item)) break;
      m_output->Push(m_codec->CompressContent(*item));
    }
    // Reached only after a clean end of input. A failure skips it, so the sender never gets an end
    // marker from here and does not write the zero length after a partial stream.
    m_output->Push(io::block::content_ref_t());
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Async compressor has FAILED.", e);
  }
}

decompressor_t::decompressor_t(std::shared_ptr<content_queue_t> input, std::shared_ptr<content_queue_t> output,
                               std::uint64_t chunkSize)
    : m_input(std::move(input)),
      m_output(std::move(output)),
      m_codec(std::make_shared<compress::CZlibCompressionAlg>(chunkSize, false)),
      m_chunkSize(chunkSize) {}

void decompressor_t::Run() {
  try {
    for (;;) {
      io::block::content_ref_t item = m_input->Pop();
      if (is_end_marker(item)) break;
      // Counts from 1, as the receiver does. Each frame is one queue item and order is kept, so
      // both stages name the same frame by the same number.
      ++m_frame;
      // Inflating into exactly one chunk bounds what a damaged or hostile
      // payload can make us allocate; the codec's own growth would allow
      // deflate's full expansion of the frame.
      io::block::content_ref_t data = io::block::AllocContentBuf(m_chunkSize);
      std::uint64_t size = 0;
      try {
        size = m_codec->DecompressRaw(io::const_byte_span_t(item->GetData(), item->GetSize()),
                                      io::byte_span_t(data->GetData(), m_chunkSize));
      } catch (const std::exception& e) {
        exc::rethrow_with_trace("Frame [%1] is damaged or holds more than [%2] bytes of data.", m_frame, m_chunkSize,
                                e);
      }
      // The buffer was allocated for a full chunk; this cuts it to the bytes really inflated,
      // which matters for a short last frame.
      data->SetDataSize(size);
      // Push may block on a full queue, so this handle to the compressed buffer is given up first.
      item.Release();
      m_output->Push(data);
    }
    m_output->Push(io::block::content_ref_t());
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Async decompressor has FAILED.", e);
  }
}

// The limit on a frame is the codec's worst case for one chunk, not the chunk size itself, because
// data that does not compress comes out slightly larger than it went in.
receiver_t::receiver_t(std::shared_ptr<io::io_dev_t> source, std::shared_ptr<content_queue_t> output,
                       std::uint64_t chunkSize)
    : m_source(std::move(source)),
      m_output(std::move(output)),
      m_maxFrame(compress::CZlibCompressionAlg(chunkSize, false).GetMaxCompressedSize(chunkSize)) {}

void receiver_t::Run() {
  try {
    for (std::uint64_t frame = 1;; ++frame) {
      std::uint8_t field[kFrameLengthSize] = {};
      const std::uint64_t got = read_up_to(*m_source, field, kFrameLengthSize);
      // No bytes at all means the source ended between frames. That is still a failure, since only
      // the zero length ends a stream properly.
      if (got == 0) throw exc::runtime_exc_t("Stream ends before its end mark, at frame [%1].", frame);
      if (got < kFrameLengthSize)
        throw exc::runtime_exc_t("Stream ends inside the length of frame [%1] (%2 of 4 bytes).", frame, got);
      // The bytes 05 00 00 00 give 5 on any host.
      const auto length = util::load_le<std::uint32_t>(field);
      if (length == 0) break;
      // The length comes from the stream and could be anything up to 4 GiB, so it is checked
      // before it sizes an allocation.
      if (length > m_maxFrame)
        throw exc::runtime_exc_t("Frame [%1] is [%2] bytes long; a frame holds at most [%3].", frame, length,
                                 m_maxFrame);
      io::block::content_ref_t buf;
      bool allocated = false;
      try {
        // The bound above sizes the buffer; a source that can tell it holds
        // fewer bytes refuses the frame before the buffer is taken.
        io::read_bounded(
            *m_source, length,
            [&](std::uint64_t) {
              // The callback may run more than once for a frame; only the first call allocates,
              // and later ones return the same buffer.
              if (!allocated) buf = io::block::AllocContentBuf(length);
              allocated = true;
              return buf->GetData();
            },
            &throw_cut_frame);
      } catch (const cut_frame_t& cut) {
        // Only the cut_frame_t type is caught here, so an error raised by the source itself keeps
        // its own message on its way to the outer handler.
        throw exc::runtime_exc_t("Stream ends inside frame [%1]: [%2] of [%3] bytes.", frame, cut.received, length);
      }
      // Counted once the whole payload is in: a frame with 100 payload bytes adds 104.
      m_total.fetch_add(length + kFrameLengthSize, std::memory_order_relaxed);
      m_output->Push(buf);
    }
    m_output->Push(io::block::content_ref_t());
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Async receiver has failed.", e);
  }
}

sender_t::sender_t(std::shared_ptr<io::io_dev_t> sink, std::shared_ptr<content_queue_t> input,
                   std::shared_ptr<synch::i_completion_port> port)
    : m_input(std::move(input)), m_sink(std::move(sink)), m_port(std::move(port)) {}

std::uint32_t sender_t::FrameLength(std::uint64_t size) {
  // The check has to come before the cast: 0x100000000 would be cut to 0, which the receiver reads
  // as the end of the stream.
  if (size > std::numeric_limits<std::uint32_t>::max())
    throw exc::runtime_exc_t("Unable to downcast value. Value is too large: [%1].", util::to_str(size));
  return static_cast<std::uint32_t>(size);
}

void sender_t::Run() {
  try {
    for (;;) {
      io::block::content_ref_t item = m_input->Pop();
      if (is_end_marker(item)) break;
      // Worked out before anything is written, so a buffer that is too large fails without leaving
      // a stray length on the sink.
      const std::uint32_t length = FrameLength(item->GetSize());
      std::uint8_t field[kFrameLengthSize];
      util::store_le(field, length);
      io::write_exact(*m_sink, field, kFrameLengthSize);
      // The payload must follow its length directly, and this stage must be the sink's only writer
      // while it runs, or the receiver loses the frame boundaries.
      io::write_exact(*m_sink, item->GetData(), length);
      m_total.fetch_add(length + kFrameLengthSize, std::memory_order_relaxed);
    }
    // Four zero bytes are the zero length that ends the stream; they are not added to the total.
    const std::uint8_t end[kFrameLengthSize] = {};
    io::write_exact(*m_sink, end, kFrameLengthSize);
    logging::channels::alg().info("Async send thread: sending finished.");
    // Comes last, so the port is completed only when the end mark has been written. A failed write
    // leaves through the handler below and never completes it.
    m_port->set_completed();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Async sender has failed.", e);
  }
}

}  // namespace alglib::serial
