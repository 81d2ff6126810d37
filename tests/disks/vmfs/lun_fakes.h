// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// LUNs in memory for the VMFS tests: they record every read, fail chosen
// reads, and in queued mode finish asynchronous reads on a thread of their
// own, in the reverse order of their arrival within each batch.

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/exc/exceptions.h"
#include "disks/vmfs/lun_device.h"
#include "disks/vmfs/vmfs_block_info.h"
#include "disks/vmfs/vmfs_volume.h"
#include "io/disk/async_io_task.h"

namespace vmfs_test {

// Seeded noise: byte i of LUN `seed`.
inline std::uint8_t noise(std::uint32_t seed, std::uint64_t i) {
  // Eight neighbouring bytes share one 64-bit word and the last line picks one of them: byte 10
  // comes from word 10 / 8 + 1 = 2, shifted right by 16. Without the + 1, the first word of seed 0
  // would be zero and stay zero through every step.
  std::uint64_t x = (i / 8 + 1) * 0x9E3779B97F4A7C15ull ^ (std::uint64_t{seed} << 32);
  x ^= x >> 29;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 32;
  return static_cast<std::uint8_t>(x >> (8 * (i % 8)));
}

// The volume information block written from its layout.
inline std::vector<std::uint8_t> vib_bytes(const disklib::vmfs_san::lvid_t& lvid, std::uint32_t version = 5,
                                           std::uint8_t lun = 3, const std::string& name = "datastore1") {
  std::vector<std::uint8_t> block(512, 0);
  const std::uint8_t magic[4] = {0x0d, 0xd0, 0x01, 0xc0};
  std::memcpy(block.data(), magic, 4);
  // Lowest byte first: version 5 is stored as 05 00 00 00.
  for (int i = 0; i < 4; ++i) block[4 + i] = static_cast<std::uint8_t>(version >> (8 * i));
  block[0x0E] = lun;
  // Names are cut at 28 bytes. A shorter one is followed by the zeros the block was filled with;
  // one of 28 bytes or more gets no terminator here.
  std::memcpy(block.data() + 0x12, name.data(), std::min<std::size_t>(name.size(), 28));
  std::memcpy(block.data() + 0x82, lvid.data(), 16);
  return block;
}

// Two locks split the state: m_lock guards the call log, m_queueLock the queue and its flags. The
// public settings and bytes are read without a lock, also on the worker thread, so change them
// only while no read is pending.
class mem_lun_t : public disklib::vmfs_san::ILunDevice {
 public:
  mem_lun_t(std::string name, std::uint64_t size, std::uint32_t seed, std::uint32_t alignment = 512)
      : bytes(size), m_name(std::move(name)), m_alignment(alignment) {
    for (std::uint64_t i = 0; i < size; ++i) bytes[i] = noise(seed, i);
  }
  // The worker uses the members, so it has to end before they are destroyed; destroying a joinable
  // std::thread would also terminate the process.
  ~mem_lun_t() override { StopQueue(); }

  void Place(std::uint64_t offset, const std::vector<std::uint8_t>& data) {
    std::memcpy(bytes.data() + offset, data.data(), data.size());
  }

  void Read(void* buffer, std::uint64_t offset, std::uint64_t size) override {
    // Logged before the checks in Copy, so a read that fails still appears in calls.
    Record("read", offset, size);
    Copy(buffer, offset, size);
  }
  void Write(const void*, std::uint64_t, std::uint64_t) override { throw exc::runtime_exc_t("read-only fake"); }
  std::uint64_t GetSize() override { return bytes.size(); }
  std::uint32_t GetSectorSize() override { return 512; }
  std::string GetName() override { return m_name; }
  std::uint32_t GetIoAlignment() override { return m_alignment; }

  void ReadAsync(void* buffer, std::uint64_t offset, std::uint64_t size,
                 const std::shared_ptr<io::disk::IAsyncIoTask>& task) override {
    Record("async", offset, size);
    if (!queued) {
      Finish(buffer, offset, size, task);
      return;
    }
    std::lock_guard<std::mutex> guard(m_queueLock);
    // Started by the first queued read. The lock keeps two submitters from both starting a worker.
    if (!m_worker.joinable()) m_worker = std::thread([this] { Work(); });
    // The entry holds a reference to the task but only a raw pointer to the buffer, which the
    // caller must keep until the task is told.
    m_queue.push_back([this, buffer, offset, size, task] { Finish(buffer, offset, size, task); });
    m_wake.notify_all();
  }

  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> guard(m_lock);
    return calls;
  }
  // Queued reads wait until Release.
  void Hold() {
    // A batch the worker has already taken runs on; only reads still in the queue wait.
    std::lock_guard<std::mutex> guard(m_queueLock);
    m_held = true;
  }
  void Release() {
    std::lock_guard<std::mutex> guard(m_queueLock);
    m_held = false;
    m_wake.notify_all();
  }
  // Waits until every queued read finished.
  void Drain() {
    std::unique_lock<std::mutex> guard(m_queueLock);
    // An empty queue is not enough, since Work takes the whole batch out before running it;
    // m_running covers that time. With held reads in the queue this blocks until Release.
    m_idle.wait(guard, [this] { return m_queue.empty() && !m_running; });
  }

  // The outcome of a read that finishes before ReadAsync returns: "" or the failure.
  struct outcome_t : io::disk::IAsyncIoTask {
    void OnCompleted() override { text = ""; }
    void OnFailed(const std::exception& error) override { text = error.what(); }
    std::string text = "<not told>";
  };

  // Reads touching [failAt, failAt + 1) fail with this text.
  std::uint64_t failAt = ~std::uint64_t{0};
  std::string failure = "The device is not ready.";
  bool queued = false;
  std::vector<std::uint8_t> bytes;
  std::vector<std::string> calls;

 private:
  void Record(const char* what, std::uint64_t offset, std::uint64_t size) {
    std::lock_guard<std::mutex> guard(m_lock);
    calls.push_back(std::string(what) + " " + std::to_string(offset) + " " + std::to_string(size));
  }
  void Copy(void* buffer, std::uint64_t offset, std::uint64_t size) {
    if (offset % m_alignment != 0 || size % m_alignment != 0) throw exc::runtime_exc_t("unaligned read");
    // The first test keeps the subtraction from wrapping, and subtracting instead of adding keeps
    // a huge size from overflowing.
    if (offset > bytes.size() || size > bytes.size() - offset) throw exc::runtime_exc_t("read past the end");
    // With failAt at 1 MiB + 4096, a read of 100352 bytes at 1 MiB fails because 4096 < 100352.
    // The default value lies beyond every range that passed the check above.
    if (failAt >= offset && failAt - offset < size) throw exc::runtime_exc_t(failure);
    std::memcpy(buffer, bytes.data() + offset, size);
  }
  void Finish(void* buffer, std::uint64_t offset, std::uint64_t size,
              const std::shared_ptr<io::disk::IAsyncIoTask>& task) {
    try {
      Copy(buffer, offset, size);
    } catch (const std::exception& e) {
      task->OnFailed(e);
      return;
    }
    // Outside the try block, so an exception thrown by OnCompleted does not lead to a second call,
    // OnFailed, on the same task.
    task->OnCompleted();
  }
  void Work() {
    std::unique_lock<std::mutex> guard(m_queueLock);
    for (;;) {
      // Stopping overrides Hold: reads still queued at destruction are run and their tasks told.
      // The thread ends only once the queue is empty.
      m_wake.wait(guard, [this] { return m_stop || (!m_held && !m_queue.empty()); });
      if (m_queue.empty()) return;
      std::deque<std::function<void()>> batch;
      batch.swap(m_queue);
      m_running = true;
      // Unlocked while the batch runs, so other threads and the tasks themselves can submit reads;
      // those form the next batch.
      guard.unlock();
      while (!batch.empty()) {
        // Arrivals A, B, C finish as C, B, A. Each entry is dropped right after it ran, so its
        // task reference is gone before Drain can return.
        batch.back()();
        batch.pop_back();
      }
      guard.lock();
      m_running = false;
      m_idle.notify_all();
    }
  }
  void StopQueue() {
    {
      std::lock_guard<std::mutex> guard(m_queueLock);
      m_stop = true;
      m_wake.notify_all();
    }
    // Joined after the lock is released, because the worker needs the lock to leave its loop.
    if (m_worker.joinable()) m_worker.join();
  }

  const std::string m_name;
  const std::uint32_t m_alignment;
  std::mutex m_lock;
  std::mutex m_queueLock;
  std::condition_variable m_wake;
  std::condition_variable m_idle;
  std::deque<std::function<void()>> m_queue;
  bool m_running = false;
  bool m_held = false;
  bool m_stop = false;
  std::thread m_worker;
};

// Hands out the LUNs by path; a path it does not hold fails to open, and
// `missing` opens fail before a path opens at all.
class lun_table_t {
 public:
  std::shared_ptr<mem_lun_t> Add(const std::string& path, std::uint64_t size, std::uint32_t seed,
                                 std::uint32_t alignment = 512) {
    auto lun = std::make_shared<mem_lun_t>(path, size, seed, alignment);
    luns[path] = lun;
    return lun;
  }
  disklib::vmfs_san::lun_opener_t Opener() {
    // The opener keeps a pointer to this table, so the table must outlive it and whatever still
    // holds it.
    return [this](const std::string& path, bool async) -> std::shared_ptr<disklib::vmfs_san::ILunDevice> {
      std::lock_guard<std::mutex> guard(lock);
      // Logged first, so failed opens are listed too.
      opens.push_back(path + (async ? " async" : " sync"));
      if (missing > 0) {
        --missing;
        throw exc::runtime_exc_t("The system cannot find the file specified.");
      }
      const auto found = luns.find(path);
      if (found == luns.end()) throw exc::runtime_exc_t("The system cannot find the file specified.");
      return found->second;
    };
  }

  std::mutex lock;
  std::map<std::string, std::shared_ptr<mem_lun_t>> luns;
  std::vector<std::string> opens;
  int missing = 0;
};

}  // namespace vmfs_test
