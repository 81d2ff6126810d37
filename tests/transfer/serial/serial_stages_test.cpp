// SPDX-License-Identifier: GPL-3.0-or-later
#include "transfer/serial/serial_stages.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "compression/zlib_compression_alg.h"
#include "core/exc/exceptions.h"
#include "core/io/mem_stream.h"
#include "tests/support/bytes.h"
#include "tests/support/exception_text.h"
#include "tests/support/python_fixture.h"
#include "tests/transfer/serial/serial_test_data.h"

namespace {

using testsupport::le32;
using serialtest::mixed_data;
using namespace alglib::serial;
using io::block::content_ref_t;
using testing::HasSubstr;
using testsupport::first_msg_of;

using mem_dev_t = io::mem_dev_tt<std::vector<std::uint8_t>>;
// Checks the stages that turn buffers into a framed zlib stream and back: compressor and sender on
// the way out, receiver and decompressor on the way in. Neighbouring stages are joined by a
// bounded queue tied to a completion port, and an empty content reference in a queue marks the end
// of the data. Written frames are decoded by Python's zlib and also fed back through the input
// stages. Where a test calls Run on its own thread, nothing pops meanwhile, so input must be
// queued beforehand and the queues must have room for the whole output.
constexpr std::int32_t kWaitMs = 20'000;

std::string as_text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

content_ref_t buf_of(const std::string& data) {
  content_ref_t buf = io::block::AllocContentBuf(data.size());
  // Empty data skips the copy, as there are no bytes to move. An empty buffer is still a buffer
  // here; the end marker is a content_ref_t() that refers to none.
  if (!data.empty()) std::memcpy(buf->GetData(), data.data(), data.size());
  return buf;
}

std::string text_of(const content_ref_t& buf) {
  return std::string(reinterpret_cast<const char*>(buf->GetData()), buf->GetSize());
}

// One frame as found in the stream: the value of its four-byte length field and the bytes after
// it. The payload comes out shorter than the length if the stream is cut.
struct split_frame_t {
  std::uint32_t length;
  std::string payload;
};

// Splits written bytes by the frame layout; the zero length must come last.
std::vector<split_frame_t> split_frames(const std::string& bytes) {
  std::vector<split_frame_t> frames;
  // For a length of 3, "abc" and the zero length, 11 bytes in all, this position moves 4, 7, 11
  // and ends equal to the size.
  std::size_t at = 0;
  for (;;) {
    EXPECT_LE(at + 4, bytes.size()) << "no end mark";
    // EXPECT_LE only records the failure and goes on, so this return is what keeps the copy below
    // from reading past the end.
    if (at + 4 > bytes.size()) return frames;
    std::uint32_t length = 0;
    std::memcpy(&length, bytes.data() + at, 4);
    at += 4;
    if (length == 0) break;
    // substr clips a payload that runs past the end, while the position still advances by the full
    // length; a cut payload therefore shows up as "no end mark" on the next turn.
    frames.push_back({length, bytes.substr(at, length)});
    at += length;
  }
  EXPECT_EQ(at, bytes.size()) << "bytes after the end mark";
  return frames;
}

// Results that outlive the stages. The port is kept so that a test can ask how the run ended after
// both threads are done.
struct output_run_t {
  std::string written;
  std::uint64_t total = 0;
  std::shared_ptr<synch::completion_port_t> port;
};

// Buffers through compressor and sender on their own threads, as a device drives them.
output_run_t run_output(const std::vector<std::string>& buffers) {
  output_run_t run;
  run.port = std::make_shared<synch::completion_port_t>();
  auto in = std::make_shared<content_queue_t>(run.port, kStageQueueCapacity);
  auto between = std::make_shared<content_queue_t>(run.port, kStageQueueCapacity);
  auto sink = std::make_shared<mem_dev_t>();
  auto sender = std::make_shared<sender_t>(sink, between, run.port);
  // Both threads are running before the first Push: the queues are bounded, so a long list of
  // buffers needs a consumer already at work.
  synch::proc_thread_t compressing(run.port, std::make_shared<compressor_t>(in, between, kStreamChunkSize));
  synch::proc_thread_t sending(run.port, sender);
  for (const auto& data : buffers) in->Push(buf_of(data));
  in->Push(content_ref_t());
  // The sink and the total are read only after both waits, as the sender's thread changes them
  // while it runs.
  compressing.WaitFinished(kWaitMs);
  sending.WaitFinished(kWaitMs);
  run.written = as_text(*sink->get_buffer());
  run.total = sender->GetTotal();
  return run;
}

TEST(SerialStages, OutputWritesOneZlibFramePerBufferThenZeroLength) {
  // No buffers at all must still give a stream, made of the zero length alone; the others cover a
  // full chunk followed by a tiny one, and highly compressible zeros.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {mixed_data(kStreamChunkSize, 1), mixed_data(5, 2)},
      {std::string(1000, '\0')},
  };
  for (const auto& buffers : cases) {
    SCOPED_TRACE(buffers.size());
    const output_run_t run = run_output(buffers);
    EXPECT_TRUE(run.port->is_completed());
    EXPECT_FALSE(run.port->is_failed()) << run.port->get_error_text();
    const auto frames = split_frames(run.written);
    // ASSERT rather than EXPECT, because the loop below uses one index for both lists.
    ASSERT_EQ(frames.size(), buffers.size());
    std::uint64_t expectedTotal = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
      EXPECT_EQ(testsupport::run_python_fixture("zlib_oracle.py", frames[i].payload, "decompress zlib"), buffers[i]);
      expectedTotal += frames[i].length + 4;
    }
    EXPECT_EQ(run.total, expectedTotal) << "the end mark is not counted";
  }
}

TEST(SerialStages, FramesCrossReceiverAndDecompressorUnchanged) {
  const std::vector<std::string> buffers = {mixed_data(kStreamChunkSize, 3), mixed_data(kStreamChunkSize, 4),
                                            mixed_data(37856, 5)};
  const output_run_t sent = run_output(buffers);

  auto port = std::make_shared<synch::completion_port_t>();
  auto between = std::make_shared<content_queue_t>(port, kStageQueueCapacity);
  auto out = std::make_shared<content_queue_t>(port, kStageQueueCapacity);
  auto source = std::make_shared<mem_dev_t>(
      std::make_shared<std::vector<std::uint8_t>>(sent.written.begin(), sent.written.end()));
  auto receiver = std::make_shared<receiver_t>(source, between);
  synch::proc_thread_t receiving(port, receiver);
  synch::proc_thread_t decompressing(port, std::make_shared<decompressor_t>(between, out, kStreamChunkSize));
  std::vector<std::string> got;
  // Draining comes before the waits: the output queue is bounded, and a decompressor blocked on a
  // full queue would not finish.
  for (content_ref_t item = out->Pop(); !is_end_marker(item); item = out->Pop()) got.push_back(text_of(item));
  receiving.WaitFinished(kWaitMs);
  decompressing.WaitFinished(kWaitMs);
  EXPECT_EQ(got, buffers);
  EXPECT_EQ(receiver->GetTotal(), sent.total);
  EXPECT_FALSE(port->is_completed()) << "input stages leave the port to the device";
}

// What the receiver makes of a stream from a peer, by the stream's bytes.
TEST(SerialStages, ReceiverRefusesDamagedStreams) {
  // The bound is the largest compressed size of one full chunk. The expected texts below spell it
  // out as 170405, so a change of chunk size or of the bound means editing them too.
  const std::uint64_t maxFrame =
      alglib::compress::CZlibCompressionAlg(kStreamChunkSize, false).GetMaxCompressedSize(kStreamChunkSize);
  struct case_t {
    const char* name;
    std::string stream;
    const char* expected;  // first message, or kNoException
    std::size_t buffers;   // buffers pushed before the end marker or the failure
  };
  const case_t cases[] = {
      {"only the end mark", le32(0), testsupport::kNoException, 0},
      {"two frames", le32(3) + "abc" + le32(1) + "d" + le32(0), testsupport::kNoException, 2},
      {"empty source", "", "Stream ends before its end mark, at frame [1].", 0},
      {"no end mark", le32(2) + "xy", "Stream ends before its end mark, at frame [2].", 1},
      {"cut in a length", le32(2) + "xy" + std::string(2, '\0'),
       "Stream ends inside the length of frame [2] (2 of 4 bytes).", 1},
      {"cut in a payload", le32(5) + "abc", "Stream ends inside frame [1]: [3] of [5] bytes.", 0},
      {"length of 4 GiB", le32(0xFFFFFFFF) + "ab",
       "Frame [1] is [4294967295] bytes long; a frame holds at most [170405].", 0},
      {"one byte over the bound", le32(static_cast<std::uint32_t>(maxFrame + 1)),
       "Frame [1] is [170406] bytes long; a frame holds at most [170405].", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto port = std::make_shared<synch::completion_port_t>();
    // Run is called on this thread and nothing pops until it returns, so the queue must hold the
    // longest case: two buffers and the end marker.
    auto out = std::make_shared<content_queue_t>(port, 16);
    auto source =
        std::make_shared<mem_dev_t>(std::make_shared<std::vector<std::uint8_t>>(c.stream.begin(), c.stream.end()));
    receiver_t receiver(source, out);
    // Stays as it is when Run returns normally, so one comparison serves both the accepted and the
    // refused streams.
    std::string first = testsupport::kNoException;
    try {
      receiver.Run();
    } catch (const exc::exc_base_t& e) {
      first = e.get_first_msg();
      EXPECT_THAT(e.what(), HasSubstr("Async receiver has failed."));
    }
    EXPECT_EQ(first, c.expected);
    // Run is over and pushes nothing more. The port is completed before the queue is drained, so
    // that counting after a failure does not wait for buffers that will not come.
    port->set_completed();
    std::size_t buffers = 0;
    while (!is_end_marker(out->Pop())) ++buffers;
    EXPECT_EQ(buffers, c.buffers);
  }
}

TEST(SerialStages, DecompressorRefusesDataBeyondOneChunk) {
  constexpr std::uint64_t kChunk = 4096;
  struct case_t {
    std::size_t dataSize;
    bool accepted;
  };
  // The limit is inclusive: 4096 bytes pass, 4097 do not. The last case, 163840 bytes, is far
  // beyond it.
  for (const case_t c : {case_t{kChunk, true}, case_t{kChunk + 1, false}, case_t{40 * kChunk, false}}) {
    SCOPED_TRACE(c.dataSize);
    // One repeated letter compresses to very little, so even the largest case arrives as a small
    // frame; what is refused is the size after decompression.
    const std::string data(c.dataSize, 'z');
    const std::string payload = testsupport::run_python_fixture("zlib_oracle.py", data, "compress zlib");
    auto port = std::make_shared<synch::completion_port_t>();
    auto in = std::make_shared<content_queue_t>(port, 4);
    auto out = std::make_shared<content_queue_t>(port, 4);
    in->Push(buf_of(payload));
    in->Push(content_ref_t());
    decompressor_t stage(in, out, kChunk);
    const std::string what = testsupport::what_of([&] { stage.Run(); });
    if (c.accepted) {
      EXPECT_EQ(what, testsupport::kNoException);
      EXPECT_EQ(text_of(out->Pop()), data);
    } else {
      EXPECT_THAT(what, HasSubstr("Frame [1] is damaged or holds more than [4096] bytes of data."));
      EXPECT_THAT(what, HasSubstr("Async decompressor has FAILED."));
    }
  }
}

TEST(SerialStages, SenderRefusesLengthsBeyondTheField) {
  // The largest value of the 32-bit field is accepted and the next one refused. Cut to 32 bits,
  // 4294967296 would become 0, which readers take for the end mark.
  EXPECT_EQ(sender_t::FrameLength(0xFFFFFFFFull), 0xFFFFFFFFu);
  EXPECT_EQ(first_msg_of([] { sender_t::FrameLength(0x100000000ull); }),
            "Unable to downcast value. Value is too large: [4294967296].");
}

TEST(SerialStages, StageWaitingOnFailedPortFailsWithItsFailure) {
  auto port = std::make_shared<synch::completion_port_t>();
  auto in = std::make_shared<content_queue_t>(port, 4);
  auto out = std::make_shared<content_queue_t>(port, 4);
  compressor_t stage(in, out, kStreamChunkSize);
  // The input queue is empty, so Run has nothing to take and would have to wait; the failure is
  // set first, and the stage must report that reason together with its own message.
  port->set_failed(exc::runtime_exc_t("user stop"));
  const std::string what = testsupport::what_of([&] { stage.Run(); });
  EXPECT_THAT(what, HasSubstr("user stop"));
  EXPECT_THAT(what, HasSubstr("Async compressor has FAILED."));
  EXPECT_EQ(port->get_first_error_msg(), "user stop") << "the port keeps the failure it holds";
}

}  // namespace
