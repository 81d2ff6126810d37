// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "StgLib/stglib/shared/stgfile/stg_extent.h"
#include "core/exc/exceptions.h"
#include "io/disk/async_io_task.h"

namespace stgtest {

// A storage extent over bytes in memory that keeps the extent contract (a
// short read throws) and logs every read. ReadAsync runs the read on the
// caller's thread unless a runner is set, which gets the read to run later.
class mem_extent_t : public io::stg::IStgExtent {
 public:
  struct read_t {
    std::uint64_t offset;
    std::uint64_t size;
    bool async;
  };
  using runner_t = std::function<void(std::function<void()>)>;

  explicit mem_extent_t(std::string bytes) : m_bytes(std::move(bytes)) {}

  void Read(std::uint64_t offset, void* buffer, std::uint64_t size) override {
    Log(offset, size, false);
    Copy(offset, buffer, size);
  }

  void ReadAsync(std::uint64_t offset, void* buffer, std::uint64_t size,
                 const std::shared_ptr<io::disk::IAsyncIoTask>& task) override {
    Log(offset, size, true);
    auto work = [this, offset, buffer, size, task] {
      try {
        if (!asyncFailure.empty()) throw exc::runtime_exc_t(asyncFailure);
        Copy(offset, buffer, size);
      } catch (const std::exception& e) {
        task->OnFailed(e);
        return;
      }
      task->OnCompleted();
    };
    if (runner) {
      runner(work);
    } else {
      Copy(offset, buffer, size);
      task->OnCompleted();
    }
  }

  std::shared_ptr<io::stg::IStgDataSource> GetDataSource(std::uint64_t& offset, std::uint64_t& size) override {
    if (!dataSource) return nullptr;
    offset += sourceShift;
    size += sourceGrowth;
    return dataSource;
  }
  stglib::CStgPath GetStgExtentPath() override { return stglib::CStgPath(path); }
  std::uint64_t GetFileSize() override { return m_bytes.size(); }

  std::vector<read_t> reads() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_reads;
  }

  runner_t runner;
  // Makes every read that a runner runs fail with this text.
  std::string asyncFailure;
  std::shared_ptr<io::stg::IStgDataSource> dataSource;
  std::uint64_t sourceShift = 0;
  std::uint64_t sourceGrowth = 0;
  std::string path = "/backups/vm.ksf";

 private:
  void Log(std::uint64_t offset, std::uint64_t size, bool async) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_reads.push_back({offset, size, async});
  }

  void Copy(std::uint64_t offset, void* buffer, std::uint64_t size) const {
    const std::uint64_t available = offset < m_bytes.size() ? m_bytes.size() - offset : 0;
    if (size > available)
      throw exc::runtime_exc_t(
          "Retrieved less bytes from the storage [%1] than required [%2]. Offset: [%3]. File: [%4].", available, size,
          offset, std::string("memory"));
    if (size != 0) std::memcpy(buffer, m_bytes.data() + offset, size);
  }

  std::string m_bytes;
  mutable std::mutex m_mutex;
  std::vector<read_t> m_reads;
};

// A named data source for the synthetic blocks of read mode 2.
class named_source_t : public io::stg::IStgDataSource {
 public:
  explicit named_source_t(std::string name) : m_name(std::move(name)) {}
  std::string GetPathText() const override { return m_name; }

 private:
  std::string m_name;
};

}  // namespace stgtest
