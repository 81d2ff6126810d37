// SPDX-License-Identifier: GPL-3.0-or-later
// Asynchronous block fetches of a remote restore layer: "ReadDelayed" calls through CPodInvoker to
// an in-process loop over our own serving side, whose stub streams each block's frame over a
// data connection (a socket pair) that the layer's receive thread reads; 8 fetches in flight,
// then each block's content loaded. Beside it the same frames read raw from the same kind of
// socket pair. Figures: MiB/s of block data (bytes_per_second).
#include <benchmark/benchmark.h>
#include <sys/socket.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "StgLib/stglib/remote/proxy_restore_layer.h"
#include "tests/support/pod_loop_server.h"

namespace {

using stglib::pod::protocol::args_ptr_t;
using stglib::shared::SBlockRestoreDescriptor;
using stglib::shared::SDataBlockRef;

// Times a restore layer proxy taking in blocks that arrive as frames over a socket pair, and the
// plain reading of the same frames. A GetBlockSource call reaches the stub as "ReadDelayed"; the
// stub answers with the block's sizes and queues a prebuilt frame, which the writer thread sends
// while the layer's side reads the other end. The writer exists only between "OpenDataConnection"
// and "CloseDataConnection", so asynchronous reads have to fall between the two. Both runs share
// the frame builder and the writer, which leaves the layer and its calls as the difference.
constexpr std::uint64_t kBlob = 1024 * 1024;
constexpr int kInFlight = 8;

// A stream socket keeps the order of bytes but not the bounds of writes, so a reader must know
// each frame's length.
std::pair<std::shared_ptr<testsupport::fd_dev_t>, std::shared_ptr<testsupport::fd_dev_t>> socket_pair() {
  int fds[2] = {-1, -1};
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) throw std::runtime_error("socketpair failed");
  return {std::make_shared<testsupport::fd_dev_t>(fds[0]), std::make_shared<testsupport::fd_dev_t>(fds[1])};
}

// i32 -1, u32 more, the 33-byte record, a data block of kBlob bytes without digest or key set.
std::string frame_bytes(std::uint64_t offset) {
  // 8 + 33 + 20 + 1048576 = 1048637 bytes. The puts below overwrite the first 61, so the fill byte
  // remains only as the block's content.
  std::string frame(8 + SDataBlockRef::kSerializedSize + 20 + kBlob, '\x5A');
  // The type of the value decides how many bytes are written, hence the casts: kBlob as it stands
  // fills 8 bytes, cast to 32 bits it fills 4. memcpy also copes with unaligned places such as 9
  // and 17.
  auto put = [&](std::size_t at, auto value) { std::memcpy(frame.data() + at, &value, sizeof(value)); };
  put(0, std::int32_t{-1});
  put(4, std::uint32_t{1});
  put(8, std::uint8_t{4});
  put(9, offset);
  put(17, static_cast<std::uint32_t>(kBlob));
  put(21, std::int32_t{-1});
  put(25, kBlob);
  put(33, kBlob);
  // 8 + 33 = 41; the five 4-byte fields from here end at 61, where the content starts.
  const std::size_t block = 8 + SDataBlockRef::kSerializedSize;
  put(block, static_cast<std::uint32_t>(kBlob));
  put(block + 4, std::int32_t{-1});
  put(block + 8, std::uint32_t{0});
  put(block + 12, std::uint32_t{0});
  put(block + 16, static_cast<std::uint32_t>(kBlob));
  return frame;
}

// Writes queued frames to its end of the data connection on a thread of its own.
class frame_writer_t {
 public:
  explicit frame_writer_t(std::shared_ptr<testsupport::fd_dev_t> device)
      : m_device(std::move(device)), m_thread([this] { Run(); }) {}
  // The null goes behind the frames still queued, so these are written first, unless a write has
  // failed, and only then does the join return.
  ~frame_writer_t() {
    Push(nullptr);
    m_thread.join();
  }
  // No frame stops the writer.
  void Push(std::shared_ptr<const std::string> frame) {
    // Only queues and never waits for the socket, so one thread can push several MiB and then read
    // them itself.
    std::lock_guard lock(m_lock);
    m_frames.push_back(std::move(frame));
    m_ready.notify_one();
  }

 private:
  void Run() {
    for (;;) {
      // Declared outside the locked block, so that the long write runs without the lock and Push
      // is not held up by it.
      std::shared_ptr<const std::string> frame;
      {
        std::unique_lock lock(m_lock);
        m_ready.wait(lock, [&] { return !m_frames.empty(); });
        frame = std::move(m_frames.front());
        m_frames.pop_front();
      }
      if (!frame) return;
      try {
        m_device->Write(frame->data(), frame->size());
      } catch (const std::exception&) {
        // An exception leaving a thread function would end the program; instead the thread stops
        // and later frames stay unsent.
        return;
      }
    }
  }

  std::shared_ptr<testsupport::fd_dev_t> m_device;
  std::mutex m_lock;
  std::condition_variable m_ready;
  std::deque<std::shared_ptr<const std::string>> m_frames;
  // Declared last: members are built in this order, and Run uses the lock, the condition and the
  // queue as soon as the thread starts.
  std::thread m_thread;
};

class restore_layer_stub_t : public stglib::pod::IPodStub {
 public:
  explicit restore_layer_stub_t(std::shared_ptr<testsupport::fd_dev_t> dataEnd) : m_dataEnd(std::move(dataEnd)) {}
  void Invoke(const args_ptr_t& args, const args_ptr_t& result, std::uint64_t) override {
    const std::string method = args->GetArgString("MethodName");
    if (method == "GetStgLayerPath") {
      result->SetArg("FullPath", "/bench/layer.ksf");
    } else if (method == "OpenDataConnection") {
      m_writer = std::make_unique<frame_writer_t>(m_dataEnd);
    } else if (method == "ReadDelayed") {
      stglib::pod::protocol::CFastBufferStream desc(args->GetBlob("BlockDesc"));
      // The storage offset is both the key of the frame and the offset written inside it, so the
      // answer and the frame name the same block.
      const std::uint64_t offset = SBlockRestoreDescriptor::Deserialize(desc).GetLocation().storageOffset;
      // Frames are made once per offset: the figure is the reading side's.
      auto& frame = m_frames[offset];
      if (!frame) frame = std::make_shared<const std::string>(frame_bytes(offset));
      // The queue shares the frame by pointer; the 1 MiB is not copied for each fetch.
      if (args->GetArgBool("ReadAsync")) m_writer->Push(frame);
      result->SetArg("Offset", offset);
      result->SetArg("UsedSize", kBlob);
      result->SetArg("DataSize", kBlob);
      result->SetArg("TransformType", std::uint32_t{0xFF});
      result->SetArg("StgAllocSize", kBlob);
    } else if (method == "CloseDataConnection") {
      // Same first two fields as a frame, -1 and then the "more" value, here 0, with nothing after
      // them.
      std::string end(8, '\0');
      const std::int32_t ack = -1;
      std::memcpy(end.data(), &ack, 4);
      m_writer->Push(std::make_shared<const std::string>(end));
      // Joins the writer's thread, so the end message has been taken off the queue and written
      // before the call returns.
      m_writer.reset();
    }
  }
  std::string GetClassName() const override { return "RestoreLayer"; }

 private:
  std::shared_ptr<testsupport::fd_dev_t> m_dataEnd;
  std::unique_ptr<frame_writer_t> m_writer;
  std::map<std::uint64_t, std::shared_ptr<const std::string>> m_frames;
};

class data_source_t : public stglib::pod::IPodDataConnectionSource {
 public:
  explicit data_source_t(std::shared_ptr<io::io_dev_t> device) : m_device(std::move(device)) {}
  // Hands out the one device whatever id is asked for, so it serves a single connection.
  std::shared_ptr<io::io_dev_t> CreateDataConnection(const util::guid_t&) override { return m_device; }

 private:
  std::shared_ptr<io::io_dev_t> m_device;
};

void BM_RestoreLayerAsyncFetch(benchmark::State& state) {
  auto [ours, theirs] = socket_pair();
  auto stubs = std::make_shared<stglib::pod::CPodStubsCollection>();
  auto stub = std::make_shared<restore_layer_stub_t>(theirs);
  stubs->RegisterObject(stub);
  testsupport::pod_loop_server_t server(stubs);
  auto invoker = std::make_shared<stglib::pod::CPodInvoker>(server.client(), util::guid_t::create_new(),
                                                            std::make_shared<data_source_t>(ours), nullptr,
                                                            stglib::pod::SPodKeySetSecret{});
  {
    // The inner scope destroys the layer before Disconnect, while its calls can still reach the
    // stub.
    auto layer = stglib::pod::CreateExtentProxyObject<stglib::shared::IRestoreLayer, stglib::pod::CProxyRestoreLayer>(
        invoker, testsupport::object_id_of(stub.get()));
    std::vector<SBlockRestoreDescriptor> descriptors(kInFlight);
    for (int i = 0; i < kInFlight; ++i)
      descriptors[i].InitDataBlock(0, SDataBlockRef::InitUncompressed(i * kBlob, kBlob), pool::pooled_buffer_t(),
                                   nullptr);
    std::vector<io::block::data_block_ref_t> blocks(kInFlight);
    for (auto _ : state) {
      // All eight fetches are started before any content is loaded; merging the two loops would
      // leave one in flight at a time.
      for (int i = 0; i < kInFlight; ++i) blocks[i] = layer->GetBlockSource(descriptors[i], 0);
      for (auto& block : blocks) {
        benchmark::DoNotOptimize(block->GetContentBuf());
        block.Release();
      }
    }
  }
  invoker->Disconnect();
  // Counts 8 x 1 MiB per iteration; the 61 header bytes of each frame are left out.
  state.SetBytesProcessed(state.iterations() * kInFlight * static_cast<std::int64_t>(kBlob));
}

void BM_RawFrameRead(benchmark::State& state) {
  auto [reader, writerEnd] = socket_pair();
  std::vector<std::shared_ptr<const std::string>> frames;
  for (int i = 0; i < kInFlight; ++i) frames.push_back(std::make_shared<const std::string>(frame_bytes(i * kBlob)));
  // The frames differ only in their offset field, so the first one's size fits them all.
  std::string buffer(frames[0]->size(), '\0');
  {
    frame_writer_t writer(writerEnd);
    for (auto _ : state) {
      for (const auto& frame : frames) writer.Push(frame);
      // Reads as many frames as were pushed, so nothing is left in the socket for the next
      // iteration or to hold up the writer's join.
      for (int i = 0; i < kInFlight; ++i) io::read_exact(*reader, buffer.data(), buffer.size());
    }
  }
  state.SetBytesProcessed(state.iterations() * kInFlight * static_cast<std::int64_t>(kBlob));
}

// Part of the work runs on other threads, which the CPU time of the benchmark's own thread would
// miss.
BENCHMARK(BM_RestoreLayerAsyncFetch)->UseRealTime();
BENCHMARK(BM_RawFrameRead)->UseRealTime();

}  // namespace
