// SPDX-License-Identifier: GPL-3.0-or-later
// Feeds arbitrary bytes to an extent proxy's asynchronous reader as its data connection, with
// three reads pending (ids 1 to 3, kSizes bytes). Whatever the bytes, nothing may crash or
// allocate by a count read from them, and once the reader is gone each read's task must have
// heard exactly once.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "StgLib/stglib/pod/pod_invoker.h"
#include "StgLib/stglib/remote/proxy_stg_extent.h"
#include "core/io/io_dev.h"
#include "fuzz/support/fuzz_support.h"
#include "io/closeable_dev.h"
#include "io/disk/async_io_task.h"

namespace {

using fuzzsupport::check;

constexpr std::uint32_t kSizes[] = {8, 64, 4096};

// The service's command side: every request is answered with an empty reply.
class empty_replies_dev_t : public io::io_dev_t {
 public:
  std::uint64_t Read(void* buffer, std::uint64_t size) override {
    static const char kReply[] = {1, 0, 0, 0, 'Z', 0, 0, 0, 'z'};
    auto* out = static_cast<char*>(buffer);
    for (std::uint64_t i = 0; i < size; ++i) out[i] = kReply[(m_position++) % sizeof(kReply)];
    return size;
  }
  std::uint64_t Write(const void*, std::uint64_t size) override { return size; }

 private:
  std::uint64_t m_position = 0;
};

// The data connection: the fuzz input, given out only once the reads are pending; closing it
// ends it.
class gated_input_dev_t : public io::io_dev_t, public io::closeable_dev_t {
 public:
  explicit gated_input_dev_t(std::string bytes) : m_bytes(std::move(bytes)) {}

  std::uint64_t Read(void* buffer, std::uint64_t size) override {
    std::unique_lock lock(m_lock);
    m_changed.wait(lock, [&] { return m_open || m_closed; });
    if (m_closed) return 0;
    const std::uint64_t n = std::min<std::uint64_t>(size, m_bytes.size() - m_position);
    if (n != 0) std::memcpy(buffer, m_bytes.data() + m_position, n);
    m_position += n;
    return n;
  }
  std::uint64_t Write(const void*, std::uint64_t size) override { return size; }
  void Close() override { Set(m_closed); }
  void Open() { Set(m_open); }

 private:
  void Set(bool& flag) {
    {
      std::lock_guard lock(m_lock);
      flag = true;
    }
    m_changed.notify_all();
  }

  std::mutex m_lock;
  std::condition_variable m_changed;
  bool m_open = false;
  bool m_closed = false;
  const std::string m_bytes;
  std::uint64_t m_position = 0;
};

class data_source_t : public stglib::pod::IPodDataConnectionSource {
 public:
  explicit data_source_t(std::shared_ptr<gated_input_dev_t> device) : m_device(std::move(device)) {}
  std::shared_ptr<io::io_dev_t> CreateDataConnection(const util::guid_t&) override { return m_device; }

 private:
  std::shared_ptr<gated_input_dev_t> m_device;
};

class task_t : public io::disk::IAsyncIoTask {
 public:
  void OnCompleted() override { ++calls; }
  void OnFailed(const std::exception&) override { ++calls; }
  std::atomic<int> calls{0};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto input = std::make_shared<gated_input_dev_t>(std::string(reinterpret_cast<const char*>(data), size));
  auto invoker = std::make_shared<stglib::pod::CPodInvoker>(
      std::make_shared<empty_replies_dev_t>(), util::guid_t::create_new(), std::make_shared<data_source_t>(input),
      nullptr, stglib::pod::SPodKeySetSecret{});
  std::vector<std::shared_ptr<task_t>> tasks;
  std::vector<std::vector<char>> buffers;
  for (std::uint32_t bytes : kSizes) buffers.emplace_back(bytes);
  {
    auto extent = std::make_shared<stglib::pod::CProxyStgExtent>(
        std::make_shared<stglib::pod::SClassInvoker>(invoker, 7, "StgExtent"));
    extent->InitAsyncReader();
    for (auto& buffer : buffers) {
      tasks.push_back(std::make_shared<task_t>());
      extent->ReadAsync(0, buffer.data(), buffer.size(), tasks.back());
    }
    input->Open();
    // The input is finite and never blocks once open, so every path of the receive thread ends
    // with every read heard of; the reader is stopped only then, so that all of the input is read.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    const auto allHeard = [&] {
      for (const auto& task : tasks)
        if (task->calls == 0) return false;
      return true;
    };
    while (!allHeard() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    check(allHeard());
  }
  for (const auto& task : tasks) check(task->calls == 1);
  return 0;
}
