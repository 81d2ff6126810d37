// SPDX-License-Identifier: GPL-3.0-or-later
// Asynchronous extent reads of 1 MiB, 8 in flight, through CProxyStgExtent to an in-process
// service (a "StgExtent" stub behind our own serving side, whose writer thread answers each
// "ReadAsync" on the data connection with SAsyncRequestHeader::Serialize and the payload), beside
// a raw loop that reads the same messages from the same kind of socket pair with no remote call:
//   MiB/s of payload (bytes_per_second) for both.
// The Tcp variant makes the same reads over loopback TCP connections (bench/support/pod_tcp_loop.h),
// of 1 MiB and of 4 KiB, where each read is little more than a round trip: reads per second
// (items_per_second).
#include <benchmark/benchmark.h>
#include <sys/socket.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <semaphore>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "StgLib/stglib/pod/async_request_header.h"
#include "StgLib/stglib/remote/proxy_stg_extent.h"
#include "bench/support/pod_tcp_loop.h"
#include "core/io/binary_stream.h"
#include "io/disk/async_io_task.h"
#include "tests/support/pod_loop_server.h"

namespace {

using stglib::pod::protocol::args_ptr_t;
using stglib::pod::protocol::SAsyncRequestHeader;
using testsupport::fd_dev_t;

constexpr std::uint32_t kReadSize = 1024 * 1024;
// Also the number of tasks and buffers in run_extent_reads, where a read's slot is its index
// modulo this value.
constexpr int kInFlight = 8;

std::pair<std::shared_ptr<fd_dev_t>, std::shared_ptr<fd_dev_t>> socket_pair() {
  int fds[2] = {-1, -1};
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) throw std::runtime_error("socketpair failed");
  return {std::make_shared<fd_dev_t>(fds[0]), std::make_shared<fd_dev_t>(fds[1])};
}

// One data message: acknowledge, continuation 1, header, payload.
void write_message(io::binary_stream_tt& out, std::uint64_t id, const std::vector<char>& payload) {
  // BM_RawSocketMessages reads these fields back in the same order and with the same widths, so a
  // change to the layout here has to be made there too.
  out.WriteValue(std::int32_t{-1});
  out.WriteValue(std::uint32_t{1});
  SAsyncRequestHeader(id, static_cast<std::uint32_t>(payload.size()), nullptr).Serialize(out);
  out.Write(payload.data(), payload.size());
}

// Writes the answer of each queued id on the data connection, in order.
class answer_writer_t {
 public:
  explicit answer_writer_t(std::shared_ptr<fd_dev_t> connection, std::uint32_t readSize = kReadSize)
      : m_connection(std::move(connection)), m_payload(readSize, '\x5a'), m_thread([this] { Run(); }) {}
  // The flag is set under the lock so that Run cannot miss it between testing its predicate and
  // going to sleep. The flag is only looked at between messages, so the connection is closed as
  // well, before the join, for a thread that is in the middle of a write.
  ~answer_writer_t() {
    {
      std::lock_guard lock(m_lock);
      m_stopping = true;
    }
    m_changed.notify_all();
    m_connection->Close();
    m_thread.join();
  }
  // Returns as soon as the id is queued, so the thread that handles the remote call doesn't wait
  // for the payload to be written.
  void Queue(std::uint64_t id) {
    {
      std::lock_guard lock(m_lock);
      m_ids.push_back(id);
    }
    m_changed.notify_all();
  }

 private:
  void Run() {
    io::binary_stream_tt out(m_connection);
    for (;;) {
      std::uint64_t id = 0;
      {
        std::unique_lock lock(m_lock);
        m_changed.wait(lock, [&] { return m_stopping || !m_ids.empty(); });
        // Stopping wins over queued work: ids still in the queue are dropped without an answer.
        if (m_stopping) return;
        id = m_ids.front();
        m_ids.pop_front();
      }
      // The lock is already released here, so Queue can add ids while a payload is being written.
      try {
        write_message(out, id, m_payload);
      } catch (const std::exception&) {
        return;
      }
    }
  }

  std::shared_ptr<fd_dev_t> m_connection;
  const std::vector<char> m_payload;
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::deque<std::uint64_t> m_ids;
  bool m_stopping = false;
  // Declared last because members are initialised in declaration order: Run starts at once and
  // uses the connection, payload, lock, queue and flag above.
  std::thread m_thread;
};

// The service's extent: data connections are made in pairs, the far end kept by data id.
class extent_service_t : public stglib::pod::IPodStub, public stglib::pod::IPodDataConnectionSource {
 public:
  // One object plays both roles in run_extent_reads: the registered stub that receives the calls,
  // and the source the invoker is given for data connections.
  explicit extent_service_t(bool tcp = false, std::uint32_t readSize = kReadSize) : m_tcp(tcp), m_readSize(readSize) {}
  std::shared_ptr<io::io_dev_t> CreateDataConnection(const util::guid_t& dataId) override {
    std::shared_ptr<io::io_dev_t> near;
    std::shared_ptr<fd_dev_t> far;
    if (m_tcp) {
      auto pair = benchsupport::loopback_tcp_pair();
      near = pair.near;
      far = pair.far;
    } else {
      std::tie(near, far) = socket_pair();
    }
    std::lock_guard lock(m_lock);
    // Stored before the near end is returned, so a later "InitAsyncDataTransfer" carrying this id
    // finds its far end; at() throws for an id that was never created here.
    m_far[dataId] = far;
    return near;
  }
  void Invoke(const args_ptr_t& args, const args_ptr_t&, std::uint64_t) override {
    const std::string method = args->GetArgString("MethodName");
    if (method == "InitAsyncDataTransfer") {
      std::lock_guard lock(m_lock);
      m_writer = std::make_unique<answer_writer_t>(m_far.at(args->GetArgGuid("DataId")), m_readSize);
    } else if (method == "ReadAsync") {
      m_writer->Queue(args->GetArgUInt64("Id"));
    } else if (method == "ResetAsyncDataTransfer") {
      m_writer.reset();
    }
  }
  std::string GetClassName() const override { return "StgExtent"; }

 private:
  const bool m_tcp;
  const std::uint32_t m_readSize;
  std::mutex m_lock;
  std::map<util::guid_t, std::shared_ptr<fd_dev_t>> m_far;
  std::unique_ptr<answer_writer_t> m_writer;
};

// The semaphore counts whether the slot is free: it starts at 1, the issuing loop takes it before
// a read, and either callback gives it back.
class slot_task_t : public io::disk::IAsyncIoTask {
 public:
  void OnCompleted() override { free.release(); }
  void OnFailed(const std::exception&) override {
    // Set before the release, so whoever acquires the slot next sees the failure.
    failed = true;
    free.release();
  }
  std::binary_semaphore free{1};
  std::atomic<bool> failed{false};
};

void run_extent_reads(benchmark::State& state, bool tcp, std::uint32_t readSize) {
  auto service = std::make_shared<extent_service_t>(tcp, readSize);
  auto stubs = std::make_shared<stglib::pod::CPodStubsCollection>();
  stubs->RegisterObject(service);
  std::unique_ptr<testsupport::pod_loop_server_t> server;
  std::unique_ptr<benchsupport::tcp_loop_server_t> tcpServer;
  std::shared_ptr<io::io_dev_t> control;
  if (tcp) {
    tcpServer = std::make_unique<benchsupport::tcp_loop_server_t>(stubs);
    control = tcpServer->client();
  } else {
    server = std::make_unique<testsupport::pod_loop_server_t>(stubs);
    control = server->client();
  }
  auto invoker = std::make_shared<stglib::pod::CPodInvoker>(control, util::guid_t::create_new(), service, nullptr,
                                                            stglib::pod::SPodKeySetSecret{});
  {
    // The inner scope destroys the proxy, buffers and tasks before the invoker is disconnected.
    auto extent = std::make_shared<stglib::pod::CProxyStgExtent>(
        std::make_shared<stglib::pod::SClassInvoker>(invoker, testsupport::object_id_of(service.get()), "StgExtent"));
    extent->InitAsyncReader();
    std::vector<std::vector<char>> buffers(kInFlight, std::vector<char>(readSize));
    std::vector<std::shared_ptr<slot_task_t>> tasks;
    for (int i = 0; i < kInFlight; ++i) tasks.push_back(std::make_shared<slot_task_t>());
    std::uint64_t k = 0;
    for (auto _ : state) {
      // Reads 0 to 7 take slots 0 to 7 at once; read 8 returns to slot 0 and waits there until
      // read 0 has ended. A buffer therefore never serves two reads together. Offsets repeat with
      // the slots: slot 3 at 4096 bytes reads from 12288. The service looks only at the id, so the
      // offset doesn't affect the answer.
      const auto slot = k++ % kInFlight;
      tasks[slot]->free.acquire();
      extent->ReadAsync(slot * readSize, buffers[slot].data(), readSize, tasks[slot]);
    }
    // Waits for the last read of each slot, since the buffers are freed at the end of this scope.
    // A slot that was never used still holds its initial count and passes immediately.
    for (const auto& task : tasks) task->free.acquire();
    // The flag is never cleared, so one failed read anywhere in the run marks the whole benchmark
    // as failed.
    for (const auto& task : tasks)
      if (task->failed) state.SkipWithError("a read failed");
  }
  invoker->Disconnect();
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * readSize);
}

void BM_ProxyStgExtentReadAsync(benchmark::State& state) { run_extent_reads(state, false, kReadSize); }
void BM_ProxyStgExtentReadAsyncTcp(benchmark::State& state) {
  run_extent_reads(state, true, static_cast<std::uint32_t>(state.range(0)));
}
// Much of the work runs on other threads, so rates are taken from wall time rather than the CPU
// time of the benchmark thread.
BENCHMARK(BM_ProxyStgExtentReadAsync)->UseRealTime();
BENCHMARK(BM_ProxyStgExtentReadAsyncTcp)->Arg(4096)->Arg(kReadSize)->UseRealTime();

// The same messages read straight from a socket pair: header and payload, nothing else.
void BM_RawSocketMessages(benchmark::State& state) {
  auto [near, far] = socket_pair();
  std::thread writer([far = far] {
    io::binary_stream_tt out(far);
    const std::vector<char> payload(kReadSize, '\x5a');
    try {
      // The loop has no exit of its own: it ends when a write throws, which is why both ends are
      // closed before the join below.
      for (std::uint64_t id = 1;; ++id) write_message(out, id, payload);
    } catch (const std::exception&) {
    }
  });
  io::binary_stream_tt in(near);
  std::vector<char> buffer(kReadSize);
  for (auto _ : state) {
    // The acknowledge and continuation values are read only to reach the header, and their
    // contents are not checked.
    in.ReadValue<std::int32_t>();
    in.ReadValue<std::uint32_t>();
    const auto header = SAsyncRequestHeader::Deserialize(in);
    // The length comes from the header; it fits the buffer because the writer's payload is also
    // kReadSize bytes.
    if (near->Read(buffer.data(), header->size) != header->size) state.SkipWithError("short payload");
  }
  near->Close();
  far->Close();
  writer.join();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kReadSize);
}
BENCHMARK(BM_RawSocketMessages)->UseRealTime();

}  // namespace
