// SPDX-License-Identifier: GPL-3.0-or-later
// Remote calls through CPodInvoker to an in-process loop over our own serving side (a stub
// collection on a thread at the other end of a socket pair), beside a raw ping-pong of the same
// request and reply bytes over the same kind of socket pair:
//   empty calls:  calls per second (items_per_second)
//   1 MiB blobs:  MiB/s of blob (bytes_per_second)
// allocs_per_call counts the operator new calls of both ends per call; a blob is written from the
// caller's buffer, so it adds no allocation of its size on the calling side.
// The Tcp variants make the same calls over a loopback TCP connection (bench/support/pod_tcp_loop.h).
#include <benchmark/benchmark.h>
#include <sys/socket.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "StgLib/stglib/pod/packet.h"
#include "StgLib/stglib/pod/remote_call.h"
#include "bench/support/alloc_counter.h"
#include "bench/support/pod_tcp_loop.h"
#include "tests/support/pod_loop_server.h"

namespace {

using stglib::pod::protocol::CArgsContainer;
using stglib::pod::protocol::CFastBuffer;
using stglib::pod::protocol::CPacket;

constexpr std::size_t kBlob = 1024 * 1024;

struct call_setup_t {
  std::shared_ptr<stglib::pod::CPodStubsCollection> stubs = std::make_shared<stglib::pod::CPodStubsCollection>();
  std::shared_ptr<testsupport::echo_stub_t> stub = std::make_shared<testsupport::echo_stub_t>("TestStub");
  std::unique_ptr<testsupport::pod_loop_server_t> server;
  std::unique_ptr<benchsupport::tcp_loop_server_t> tcpServer;
  std::shared_ptr<stglib::pod::CPodInvoker> invoker;
  std::shared_ptr<stglib::pod::SClassInvoker> handle;

  explicit call_setup_t(bool tcp) {
    stubs->RegisterObject(stub);
    std::shared_ptr<io::io_dev_t> client;
    if (tcp) {
      tcpServer = std::make_unique<benchsupport::tcp_loop_server_t>(stubs);
      client = tcpServer->client();
    } else {
      server = std::make_unique<testsupport::pod_loop_server_t>(stubs);
      client = server->client();
    }
    invoker = std::make_shared<stglib::pod::CPodInvoker>(client, util::guid_t::create_new(), nullptr, nullptr,
                                                         stglib::pod::SPodKeySetSecret{});
    handle = std::make_shared<stglib::pod::SClassInvoker>(invoker, testsupport::object_id_of(stub.get()), "TestStub");
  }
  ~call_setup_t() {
    handle.reset();
    invoker->Disconnect();
  }
};

std::shared_ptr<CFastBuffer> blob_of(std::size_t size) {
  auto blob = std::make_shared<CFastBuffer>(size);
  std::memset(blob->GetData(), 0x5A, size);
  return blob;
}

void run_calls(benchmark::State& state, std::size_t blobSize, bool tcp = false) {
  call_setup_t setup(tcp);
  const auto blob = blobSize ? blob_of(blobSize) : nullptr;
  const std::uint64_t before = benchsupport::allocation_count();
  for (auto _ : state) {
    auto args = std::make_shared<CArgsContainer>();
    if (blob) args->SetBlob("Data", blob);
    benchmark::DoNotOptimize(stglib::pod::CallRemoteMethod(setup.handle, "Call", args));
  }
  state.counters["allocs_per_call"] = benchmark::Counter(
      static_cast<double>(benchsupport::allocation_count() - before) / static_cast<double>(state.iterations()));
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(blobSize));
}

void BM_PodEmptyCall(benchmark::State& state) { run_calls(state, 0); }
void BM_PodBlobCall(benchmark::State& state) { run_calls(state, kBlob); }
void BM_PodEmptyCallTcp(benchmark::State& state) { run_calls(state, 0, true); }
void BM_PodBlobCallTcp(benchmark::State& state) { run_calls(state, kBlob, true); }

// The bytes one call of run_calls puts on the connection and gets back.
std::string request_bytes(std::size_t blobSize, std::string* replyBytes) {
  auto args = std::make_shared<CArgsContainer>();
  if (blobSize) args->SetBlob("Data", blob_of(blobSize));
  args->SetArg("ObjId", std::uint64_t{1});
  args->SetArg("ClassName", "TestStub");
  args->SetArg("MethodName", "Call");
  const std::string request = testsupport::packet_bytes(CPacket::CreateRequest("InvokePodObject", args));
  auto result = std::make_shared<CArgsContainer>();
  if (blobSize) result->SetArg("DataSize", std::uint64_t{blobSize});
  *replyBytes = testsupport::packet_bytes(CPacket::CreateReply(result));
  return request;
}

void run_raw(benchmark::State& state, std::size_t blobSize) {
  std::string reply;
  const std::string request = request_bytes(blobSize, &reply);
  int fds[2] = {-1, -1};
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
    state.SkipWithError("socketpair failed");
    return;
  }
  auto client = std::make_shared<testsupport::fd_dev_t>(fds[0]);
  auto server = std::make_shared<testsupport::fd_dev_t>(fds[1]);
  std::thread echo([&] {
    std::string in(request.size(), '\0');
    while (server->Read(in.data(), in.size()) == in.size()) server->Write(reply.data(), reply.size());
  });
  std::string back(reply.size(), '\0');
  for (auto _ : state) {
    client->Write(request.data(), request.size());
    client->Read(back.data(), back.size());
  }
  server->Close();
  client->Close();
  echo.join();
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(blobSize));
}

void BM_RawEmptyPingPong(benchmark::State& state) { run_raw(state, 0); }
void BM_RawBlobPingPong(benchmark::State& state) { run_raw(state, kBlob); }

BENCHMARK(BM_PodEmptyCall)->UseRealTime();
BENCHMARK(BM_RawEmptyPingPong)->UseRealTime();
BENCHMARK(BM_PodBlobCall)->UseRealTime();
BENCHMARK(BM_RawBlobPingPong)->UseRealTime();
BENCHMARK(BM_PodEmptyCallTcp)->UseRealTime();
BENCHMARK(BM_PodBlobCallTcp)->UseRealTime();

}  // namespace
