// SPDX-License-Identifier: GPL-3.0-or-later
#include "transfer/serial/streaming_dev.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

#include "core/exc/exceptions.h"
#include "core/synch/stop_evt.h"
#include "core/synch/stop_evt_collection.h"
#include "tests/support/bytes.h"
#include "tests/support/exception_text.h"
#include "tests/support/python_fixture.h"
#include "tests/transfer/serial/serial_test_data.h"

namespace {

using serialtest::mixed_data;
using namespace alglib::serial;
using testing::HasSubstr;
using testsupport::first_msg_of;
using testsupport::what_of;

// Drives whole streaming devices, from Write to finished blob and from blob to Read. Output is
// decoded by a Python script and input is encoded by it, so a mistake shared by both devices would
// not cancel itself out. The helpers split data into pieces of chosen sizes, because frame borders
// must not depend on how callers cut their writes or reads. Later tests cover damaged streams,
// misuse, stop events, closing with unread data and several devices in parallel. An output stream
// is complete only after FinishBlob, which comes before its bytes are examined.
std::string text_of(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }
std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// The stream written by an output device, decoded by python's zlib: the
// data size of each frame ("end" for a clean end mark), and the data.
std::pair<std::string, std::string> decode_outside(const std::vector<std::uint8_t>& blob) {
  // The script answers with one line of frame sizes and then the raw data. Only the first newline
  // separates them: the noise in mixed_data takes values 0 to 15, so the data may hold newlines of
  // their own.
  const std::string out = testsupport::run_python_fixture("serial_frames.py", text_of(blob), "read");
  const auto line = out.find('\n');
  return {out.substr(0, line), out.substr(line + 1)};
}

// Writes `data` in pieces of `piece` bytes.
void write_in_pieces(streaming_out_dev_t& device, const std::string& data, std::size_t piece) {
  for (std::size_t at = 0; at < data.size(); at += piece) {
    // The last piece takes what is left: 300000 bytes in pieces of 999 make 300 full writes and
    // one of 300.
    const std::size_t n = std::min(piece, data.size() - at);
    // A failed ASSERT leaves this helper but not the calling test, which goes on and compares
    // incomplete data.
    ASSERT_EQ(device.Write(data.data() + at, n), n);
  }
}

// Reads until a Read returns less than asked, which is taken as the end of the stream. Data that
// is an exact multiple of the piece needs one more read that returns 0: 300000 bytes by 50000 take
// seven reads. The piece must not be 0, or the loop would not end.
std::string read_in_pieces(streaming_in_dev_t& device, std::size_t piece) {
  std::string all;
  std::string buffer(piece, '\0');
  for (;;) {
    const std::uint64_t got = device.Read(buffer.data(), piece);
    all.append(buffer.data(), got);
    if (got < piece) return all;
  }
}

TEST(StreamingDevices, OutputFramesDecodeWithOutsideZlib) {
  struct case_t {
    std::size_t size;
    std::size_t piece;
    const char* frames;
  };
  // The first two cases differ only in the write size and must give the same frames, 2 * 131072 +
  // 37856 = 300000. Exactly one chunk must not be followed by an empty frame, as a zero length
  // would read as the end mark.
  const case_t cases[] = {
      {300000, 300000, "131072 131072 37856 end"},
      {300000, 999, "131072 131072 37856 end"},
      {131072, 131072, "131072 end"},
      {0, 1, "end"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    SCOPED_TRACE(c.piece);
    const std::string data = mixed_data(c.size, 7);
    mem_streaming_out_t out;
    write_in_pieces(*out.GetDevice(), data, c.piece);
    // A write of no bytes is allowed and must leave the frames checked below unchanged.
    EXPECT_EQ(out.GetDevice()->Write(data.data(), 0), 0u);
    const std::vector<std::uint8_t> blob = out.FinishBlob();
    const auto [frames, decoded] = decode_outside(blob);
    EXPECT_EQ(frames, c.frames);
    EXPECT_TRUE(testsupport::same_bytes(decoded, data)) << "the data differ";
    EXPECT_EQ(out.GetDevice()->GetSentBytes(), blob.size() - 4) << "frames plus their lengths, not the end mark";
    if (c.size == 0) {
      EXPECT_EQ(blob, std::vector<std::uint8_t>(4, 0));
    }
  }
}

TEST(StreamingDevices, InputReadsOutsideFramesAcrossBuffers) {
  const std::string data = mixed_data(300000, 11);
  for (const char* level : {"1", "9"}) {
    // These pieces end the stream in different ways: 50000 divides the data evenly, 7777 leaves a
    // short last read and crosses chunk borders, and 400000 asks for more than there is.
    for (std::size_t piece : {std::size_t{50000}, std::size_t{7777}, std::size_t{400000}}) {
      SCOPED_TRACE(std::string("level ") + level + ", piece " + std::to_string(piece));
      const std::string stream =
          testsupport::run_python_fixture("serial_frames.py", data, std::string("write ") + level + " 131072");
      auto device = create_mem_streaming_in(bytes_of(stream));
      // Asking for no bytes before any data is read needs no buffer and must not consume anything,
      // as the full data is compared next.
      EXPECT_EQ(device->Read(nullptr, 0), 0u);
      EXPECT_TRUE(testsupport::same_bytes(read_in_pieces(*device, piece), data)) << "the data differ";
      EXPECT_EQ(device->GetReceivedBytes(), stream.size() - 4);
      char byte = 0;
      EXPECT_EQ(device->Read(&byte, 1), 0u) << "a read after the end returns 0 again";
    }
  }
}

TEST(StreamingDevices, InputReportsDamagedStreamFromRead) {
  // 200000 bytes make two frames, of 131072 and 68928 bytes of data. Cutting 10 bytes removes the
  // 4 of the end mark and 6 of the second payload; cutting 4 leaves both frames whole, so the
  // receiver fails while looking for a third.
  const std::string stream =
      testsupport::run_python_fixture("serial_frames.py", mixed_data(200000, 3), "write 1 131072");
  struct case_t {
    const char* name;
    std::string bytes;
    const char* expected;
  };
  const case_t cases[] = {
      {"cut inside the second frame", stream.substr(0, stream.size() - 10), "Stream ends inside frame [2]"},
      {"end mark missing", stream.substr(0, stream.size() - 4), "Stream ends before its end mark, at frame [3]."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto device = create_mem_streaming_in(bytes_of(c.bytes));
    // The receiver fails on its own side of the device; the reading caller must get that error,
    // with its first cause, out of Read.
    const std::string what = what_of([&] { read_in_pieces(*device, 65536); });
    EXPECT_THAT(what, HasSubstr(c.expected));
    EXPECT_THAT(what, HasSubstr("Async receiver has failed."));
  }
}

TEST(StreamingDevices, DeviceRules) {
  // Each act provokes one misuse and returns the whole exception text, which the loop compares
  // with the expected part.
  struct case_t {
    const char* name;
    std::function<std::string()> act;
    const char* expected;  // substring of the whole text
  };
  const case_t cases[] = {
      {"write after finish",
       [] {
         mem_streaming_out_t out;
         out.FinishBlob();
         char byte = 1;
         const std::string what = what_of([&] { out.GetDevice()->Write(&byte, 1); });
         EXPECT_THAT(what, HasSubstr("Failed to write into streaming device."));
         // Finish fails in the same way when repeated, so a finished device keeps refusing instead
         // of starting a new stream.
         const std::string later = what_of([&] { out.GetDevice()->Finish(); });
         EXPECT_THAT(later, HasSubstr("Stream buffers queue is not initialized."));
         EXPECT_THAT(what_of([&] { out.GetDevice()->Finish(); }),
                     HasSubstr("Stream buffers queue is not initialized."));
         return what;
       },
       "Stream buffers queue is not initialized."},
      {"read from output",
       [] {
         mem_streaming_out_t out;
         char byte = 0;
         return what_of([&] { out.GetDevice()->Read(&byte, 1); });
       },
       "streaming_out_dev_t is a write-only device."},
      {"write to input",
       [] {
         // Four zero bytes are a valid stream of just the end mark, so the refused Write is the
         // only error to expect.
         auto in = create_mem_streaming_in(std::vector<std::uint8_t>(4, 0));
         return what_of([&] { in->Write("x", 1); });
       },
       "streaming_in_dev_t is a read-only device."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(c.act(), HasSubstr(c.expected));
  }
}

// The creating thread's own stop event: set before, it fails the device's
// construction; set while the device runs, it stops it with its reason.
TEST(StreamingDevices, ThreadStopEventStopsDevices) {
  // A thread of its own keeps the registered stop event away from the thread that runs the other
  // tests.
  std::thread([] {
    auto collection = synch::CStopEvtCollection::Instance();
    auto evt = std::make_shared<synch::CStopEvt>();
    collection->Register(evt);
    {
      mem_streaming_out_t out;
      const std::string data = mixed_data(500000, 1);
      out.GetDevice()->Write(data.data(), 100);
      evt->Signal("user pressed stop");
      // Writing and finishing are captured together, because the stop may surface in either. The
      // 500000 bytes span several chunks, so the device has to hand buffers on after the signal.
      const std::string what = what_of([&] {
        write_in_pieces(*out.GetDevice(), data, 4096);
        out.FinishBlob();
      });
      EXPECT_THAT(what, HasSubstr("user pressed stop"));
    }
    // The event is still signalled, so new devices of both directions must fail while being
    // constructed.
    EXPECT_THAT(what_of([] { mem_streaming_out_t out; }), HasSubstr("user pressed stop"));
    EXPECT_THAT(what_of([] { create_mem_streaming_in(std::vector<std::uint8_t>(4, 0)); }),
                HasSubstr("user pressed stop"));
    collection->Remove();
  }).join();
}

TEST(StreamingDevices, UnreadInputCloses) {
  // Several chunks of noise keep both input stages blocked on full queues.
  std::string noise(20 * kStreamChunkSize, '\0');
  std::mt19937 random(5);
  for (auto& ch : noise) ch = static_cast<char>(random());
  const std::string stream = testsupport::run_python_fixture("serial_frames.py", noise, "write 1 131072");
  // The clock starts after the Python script has run, so the limit covers just creating, reading
  // and closing the device.
  const auto start = std::chrono::steady_clock::now();
  {
    auto device = create_mem_streaming_in(bytes_of(stream));
    char byte = 0;
    // One byte is read and the rest, nearly 20 chunks, is left behind when the scope ends and
    // destroys the device.
    ASSERT_EQ(device->Read(&byte, 1), 1u);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << "closing waited for blocked stages";
}

// Devices on several threads at once, each writing, finishing, and reading
// back its own stream, some abandoned half-way.
TEST(StreamingDevices, StressParallelDevices) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 6;
  std::vector<std::thread> threads;
  std::atomic<int> mismatches{0};
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        // Sizes run from 50000 to 330000 bytes, that is from part of one chunk to three chunks,
        // and the seed differs for each thread and round, so data mixed up between devices would
        // show.
        const std::string data = mixed_data(50000 + 70000 * ((t + r) % 5), t * 100 + r);
        mem_streaming_out_t out;
        write_in_pieces(*out.GetDevice(), data, 3000 + 1000 * t);
        const auto blob = out.FinishBlob();
        auto in = create_mem_streaming_in(blob);
        // Rounds 2 and 5 of each thread drop the input device after at most 100 bytes, while its
        // stages may still be working.
        if (r % 3 == 2) {
          char some[100];
          in->Read(some, sizeof(some));
          continue;
        }
        if (read_in_pieces(*in, 10000) != data) ++mismatches;
      }
    });
  // The threads hold references to the counter and the vector's owner scope, so they are joined
  // before the result is read.
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
