// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the VHD unit tests share: a file object in memory that cuts its n-th
// write (or resize), fails its reads, or completes reads later on threads of
// its own, a browser over such files, and the fixture builder and peers run
// as programs.

#include <atomic>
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

#include <gtest/gtest.h>

#include "core/exc/exceptions.h"
#include "core/util/guid.h"
#include "core/util/text_conv.h"
#include "disks/vhd/vhd_unit.h"
#include "io/filesys/filesys_browser.h"
#include "core/io/io_async_task.h"
#include "tests/support/shell_helpers.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tool_run.h"

namespace vhd_test {

// How the n-th write of a file (or, counted with its writes, resize) is cut.
enum class write_cut_t {
  // It throws and changes nothing.
  fails,
  // A write stores the first half of its bytes and reports that count; a
  // resize takes effect and then throws, as when a file system reports a
  // failure after the change.
  shortens,
  // It and every later write and resize report success and change nothing,
  // as in a power cut.
  powerCut,
};

class mem_file_t : public filesys::filesys_object_t {
 public:
  explicit mem_file_t(std::string bytes = {}, std::string name = "mem.vhd")
      : m_bytes(std::move(bytes)), m_name(std::move(name)) {}
  ~mem_file_t() override { StopWorkers(); }

  std::uint64_t GetSize() override {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_bytes.size();
  }
  std::int32_t ReadAt(std::uint64_t offset, void* buffer, std::int32_t length) override {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_failReads) throw exc::runtime_exc_t("mem file: reads fail");
    if (offset >= m_bytes.size() || length <= 0) return 0;
    const auto n = static_cast<std::int32_t>(std::min<std::uint64_t>(length, m_bytes.size() - offset));
    std::memcpy(buffer, m_bytes.data() + offset, static_cast<std::size_t>(n));
    return n;
  }
  std::int32_t WriteAt(std::uint64_t offset, const void* buffer, std::int32_t length) override {
    std::lock_guard<std::mutex> guard(m_lock);
    ++m_writes;
    ++m_changes;
    if (m_failWrite != 0 && m_changes >= m_failWrite) {
      if (m_cut == write_cut_t::powerCut) return length;
      if (m_changes == m_failWrite && m_cut == write_cut_t::fails)
        throw exc::runtime_exc_t("mem file: write number %1 fails", m_changes);
      if (m_changes == m_failWrite && m_cut == write_cut_t::shortens) length /= 2;
    }
    if (offset + length > m_bytes.size()) m_bytes.resize(static_cast<std::size_t>(offset + length), '\0');
    std::memcpy(m_bytes.data() + offset, buffer, static_cast<std::size_t>(length));
    return length;
  }
  void Resize(std::uint64_t size) override {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_cutResizes && m_failWrite != 0 && ++m_changes >= m_failWrite) {
      if (m_cut == write_cut_t::powerCut) return;
      if (m_changes == m_failWrite) {
        if (m_cut == write_cut_t::shortens) m_bytes.resize(static_cast<std::size_t>(size), '\0');
        throw exc::runtime_exc_t("mem file: change number %1 (a resize) fails", m_changes);
      }
    }
    m_bytes.resize(static_cast<std::size_t>(size), '\0');
  }
  void Flush() override {
    std::lock_guard<std::mutex> guard(m_lock);
    ++m_flushes;
  }
  std::string ToString() const override { return "MemFile{" + m_name + "}"; }

  // Reads complete later on one of `threads` threads, with the count the
  // read really moved.
  void CompleteLater(int threads) {
    for (int i = 0; i < threads; ++i) m_workers.emplace_back([this] { Work(); });
  }
  void ReadAsync(std::uint64_t offset, void* buffer, std::int32_t length,
                 const std::shared_ptr<io::io_async_task_t>& task) override {
    if (m_workers.empty()) {
      task->OnComplete(static_cast<std::uint64_t>(ReadAt(offset, buffer, length)));
      return;
    }
    std::lock_guard<std::mutex> guard(m_queueLock);
    m_queue.push_back([this, offset, buffer, length, task] {
      task->OnComplete(static_cast<std::uint64_t>(ReadAt(offset, buffer, length)));
    });
    m_wake.notify_one();
  }
  void StopWorkers() {
    {
      std::lock_guard<std::mutex> guard(m_queueLock);
      m_stop = true;
    }
    m_wake.notify_all();
    for (auto& worker : m_workers) worker.join();
    m_workers.clear();
  }

  std::string Bytes() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_bytes;
  }
  void FailWrite(std::uint64_t n) { CutWrite(n, write_cut_t::fails); }
  // Counts the writes again from here.
  void CutWrite(std::uint64_t n, write_cut_t cut) { Cut(n, cut, false); }
  // The same, counting resizes among the writes.
  void CutChange(std::uint64_t n, write_cut_t cut) { Cut(n, cut, true); }
  std::uint64_t Writes() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_writes;
  }
  void FailReads(bool fail) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_failReads = fail;
  }
  // The writes, and the resizes when they are cut, since the cut was set.
  std::uint64_t Changes() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_changes;
  }
  std::uint64_t Flushes() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_flushes;
  }

 private:
  void Cut(std::uint64_t n, write_cut_t cut, bool resizes) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_failWrite = n;
    m_cut = cut;
    m_cutResizes = resizes;
    m_writes = 0;
    m_changes = 0;
  }
  void Work() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock<std::mutex> guard(m_queueLock);
        m_wake.wait(guard, [this] { return m_stop || !m_queue.empty(); });
        if (m_queue.empty()) return;
        job = std::move(m_queue.front());
        m_queue.pop_front();
      }
      job();
    }
  }

  std::mutex m_lock;
  std::string m_bytes;
  std::string m_name;
  std::uint64_t m_writes = 0;
  std::uint64_t m_changes = 0;
  std::uint64_t m_failWrite = 0;
  write_cut_t m_cut = write_cut_t::fails;
  bool m_cutResizes = false;
  bool m_failReads = false;
  std::uint64_t m_flushes = 0;
  std::mutex m_queueLock;
  std::condition_variable m_wake;
  std::deque<std::function<void()>> m_queue;
  bool m_stop = false;
  std::vector<std::thread> m_workers;
};

// Files by full path; a missing name opens as nothing.
class mem_browser_t : public filesys::filesys_browser_t {
 public:
  std::map<std::wstring, std::shared_ptr<mem_file_t>> files;

  std::int32_t GetItemKind(const std::wstring& name) override { return files.count(name) ? 2 : 0; }
  filesys::filesys_object_ptr_t OpenFile(const std::wstring& name) override { return OpenFileByFullPath(name); }
  filesys::filesys_object_ptr_t OpenFileByFullPath(const std::wstring& path) override {
    const auto it = files.find(path);
    return it == files.end() ? nullptr : it->second;
  }
  std::wstring GetName() override { return L"Memory browser"; }
  bool IsReadOnly() override { return false; }
  std::shared_ptr<filesys::filesys_browser_i> CloneReadOnly() override { return nullptr; }
};

inline constexpr std::uint32_t kBlock2MiB = 2 << 20;

// The shape of a new dynamic image.
inline disklib::vhd::SVhdSpec DynamicSpec(std::uint64_t capacity, std::uint64_t blockSize = kBlock2MiB) {
  disklib::vhd::SVhdSpec spec;
  spec.capacity = capacity;
  spec.blockSize = blockSize;
  spec.id = util::guid_t::create_new();
  spec.timeStamp = 1000;
  return spec;
}

// Through a fresh mask; bytes the unit does not supply stay 0x5A.
inline std::string ReadThrough(disklib::vhd::IVhdUnit& unit, std::uint64_t offset, std::uint32_t size,
                               std::uint32_t* got = nullptr) {
  std::string bytes(size, '\x5A');
  disklib::vhd::detail::vs_unit_vhd_io_t mask((size + 511) / 512);
  const std::uint32_t n = unit.Read(offset, bytes.data(), size, &mask);
  if (got) *got = n;
  return bytes;
}

inline std::wstring W(const std::string& text) { return util::utf8_to_wstr(text); }

// Runs the fixture builder over the JSON description into the folder.
inline void build_fixture(const testsupport::temp_dir_t& dir, const std::string& json) {
  testsupport::write_file(dir / "fixture.json", json);
  int status = -1;
  const std::string output = testsupport::run("/usr/bin/python3 '" + std::string(EXTRACT_SOURCE_DIR) +
                                                  "/tests/fixtures/vhd_builder.py' '" + (dir / "fixture.json") + "' '" +
                                                  dir.path() + "' 2>&1",
                                              &status);
  ASSERT_EQ(status, 0) << output;
}

// A shell command with a time limit; its output, and its status in `status`.
using testsupport::run_tool;

// Bytes of the test pattern for raw images: runs of data and holes.
inline std::string random_runs(std::uint64_t size, std::uint32_t seed) {
  std::string bytes(static_cast<std::size_t>(size), '\0');
  std::uint64_t state = seed * 2654435761u + 1;
  auto next = [&state] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return state >> 33;
  };
  for (std::uint64_t at = 0; at < size;) {
    const std::uint64_t run = std::min<std::uint64_t>(size - at, 512 * (1 + next() % 3000));
    if (next() % 3 != 0)
      for (std::uint64_t i = 0; i < run; ++i) bytes[at + i] = static_cast<char>(next() & 0xFF);
    at += run;
  }
  return bytes;
}

}  // namespace vhd_test
