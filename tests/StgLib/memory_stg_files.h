// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "StgLib/stglib/shared/extfs/ext_file.h"
#include "StgLib/stglib/shared/stgfile/stg_file.h"
#include "io/disk/async_io_task.h"

// Files of the storage library in memory for tests: a plain storage file, and a storage file and a
// replicated file whose writes fail on purpose.
namespace memstg {

// A storage file in memory: writes grow it, short reads throw, and failWrites makes every write
// and duplication fail. Records what it was asked.
class memory_stg_file_t : public stglib::shared::IStgFile {
 public:
  explicit memory_stg_file_t(std::string bytes = std::string(), std::string path = "/data/mem.ksf")
      : bytes(std::move(bytes)), m_path(std::move(path)) {}

  void Read(std::uint64_t offset, void* buffer, std::uint64_t size) override {
    std::lock_guard<std::mutex> lock(mutex);
    // Written so that no offset + size can wrap past the check.
    if (offset > bytes.size() || bytes.size() - offset < size) throw std::runtime_error("short read");
    if (size != 0) std::memcpy(buffer, bytes.data() + offset, size);
  }
  // Runs on the caller's thread: a refused read is thrown, a done one
  // completes the task.
  void ReadAsync(std::uint64_t offset, void* buffer, std::uint64_t size,
                 const std::shared_ptr<io::disk::IAsyncIoTask>& task) override {
    Read(offset, buffer, size);
    if (task) task->OnCompleted();
  }
  std::shared_ptr<io::stg::IStgDataSource> GetDataSource(std::uint64_t&, std::uint64_t&) override { return nullptr; }
  std::uint64_t GetFileSize() override {
    std::lock_guard<std::mutex> lock(mutex);
    return bytes.size();
  }
  void Write(std::uint64_t offset, const void* buffer, std::uint64_t size) override {
    std::lock_guard<std::mutex> lock(mutex);
    if (failWrites) throw std::runtime_error("write failed");
    if (offset + size > bytes.size()) bytes.resize(offset + size);
    if (size != 0) std::memcpy(bytes.data() + offset, buffer, size);
  }
  void DuplicateExtent(std::uint64_t targetOffset, const std::shared_ptr<io::stg::IStgDataSource>&, std::uint64_t,
                       std::uint64_t length) override {
    std::lock_guard<std::mutex> lock(mutex);
    if (failWrites) throw std::runtime_error("duplicate failed");
    if (targetOffset + length > bytes.size()) bytes.resize(targetOffset + length);
  }
  void Flush() override { ++flushes; }
  std::string GetPathText() override { return m_path; }
  stglib::CStgPath GetStgPath() override { return stglib::CStgPath(m_path); }
  void Truncate(std::uint64_t newSize) override {
    std::lock_guard<std::mutex> lock(mutex);
    bytes.resize(newSize);
  }
  std::uint32_t GetStgVersion() override { return 5; }
  bool IsMetaVerificationDisabled() override { return true; }
  bool AllowsFreeBlockReuse() override { return false; }
  bool IsWholeBankWriteRequired() override { return true; }
  bool IsBlockCloningAvailable() override { return false; }
  bool AllowsSplitWrites() override { return true; }

  std::mutex mutex;
  std::string bytes;
  bool failWrites = false;
  int flushes = 0;

 private:
  std::string m_path;
};

// Files that stop taking writes together: once one of them reaches its failing write, every
// later write of each fails (a failing disk) or is lost without a word (a power cut).
struct write_cut_t {
  bool powerCut = false;
  bool cut = false;
};

// When the writes of a file fail: the writes are counted from 1 over the file's life, and every
// write from the failAtWrite-th on (0: none) fails, or is dropped without an error.
struct write_faults_t {
  enum class outcome_t { write, drop, fail, tear_and_fail };

  std::uint64_t writes = 0;
  std::uint64_t failAtWrite = 0;
  // The failing write leaves its first half behind.
  bool tearFailingWrite = false;
  // Writes from the failAtWrite-th on are dropped without an error instead of failing.
  bool dropFailingWrites = false;
  // Shared with the files that fail together with this one; none by default.
  std::shared_ptr<write_cut_t> cut;

  // Counts a write of `size` bytes and says what becomes of it.
  outcome_t NextWrite(std::uint64_t size) {
    ++writes;
    bool failing = failAtWrite != 0 && writes >= failAtWrite;
    if (failing && cut) cut->cut = true;
    if (IsCut()) failing = true;
    if (!failing) return outcome_t::write;
    if (dropFailingWrites || (cut && cut->powerCut)) return outcome_t::drop;
    if (tearFailingWrite && writes == failAtWrite && size > 1) return outcome_t::tear_and_fail;
    return outcome_t::fail;
  }
  bool IsCut() const { return cut && cut->cut; }
};

// Puts `size` bytes at `offset` of the image, growing it.
template <class Bytes>
void put_bytes(Bytes& image, std::uint64_t offset, const void* buffer, std::uint64_t size) {
  if (offset + size > image.size()) image.resize(offset + size);
  if (size != 0) std::memcpy(image.data() + offset, buffer, size);
}

// A storage file in memory whose writes fail as its write_faults_t says; it logs every read and
// truncation, counts flushes and answers the flag queries as told. Once its cut is reached a
// truncation changes nothing either.
class fault_stg_file_t : public stglib::shared::IStgFile, public write_faults_t {
 public:
  struct read_t {
    std::uint64_t offset;
    std::uint64_t size;
  };

  // `platform`: the storage path is "<platform>://<path>"; empty: the path itself.
  explicit fault_stg_file_t(std::string path = "/data/meta.ksf", std::string platform = std::string(),
                            std::shared_ptr<write_cut_t> sharedCut = nullptr)
      : m_path(std::move(path)), m_platform(std::move(platform)) {
    cut = std::move(sharedCut);
  }

  void Read(std::uint64_t offset, void* buffer, std::uint64_t size) override {
    std::lock_guard<std::mutex> lock(mutex);
    reads.push_back(read_t{offset, size});
    if (offset > bytes.size() || bytes.size() - offset < size) throw std::runtime_error("short read");
    if (size != 0) std::memcpy(buffer, bytes.data() + offset, size);
  }
  void ReadAsync(std::uint64_t offset, void* buffer, std::uint64_t size,
                 const std::shared_ptr<io::disk::IAsyncIoTask>&) override {
    Read(offset, buffer, size);
  }
  std::shared_ptr<io::stg::IStgDataSource> GetDataSource(std::uint64_t&, std::uint64_t&) override { return nullptr; }
  void WillRead(std::uint64_t offset, std::uint64_t size) override {
    std::lock_guard<std::mutex> lock(mutex);
    hints.push_back(read_t{offset, size});
  }
  std::uint64_t GetFileSize() override {
    std::lock_guard<std::mutex> lock(mutex);
    return bytes.size();
  }
  void Write(std::uint64_t offset, const void* buffer, std::uint64_t size) override {
    std::lock_guard<std::mutex> lock(mutex);
    switch (NextWrite(size)) {
      case outcome_t::write:
        put_bytes(bytes, offset, buffer, size);
        return;
      case outcome_t::drop:
        return;
      case outcome_t::tear_and_fail:
        put_bytes(bytes, offset, buffer, size / 2);
        break;
      case outcome_t::fail:
        break;
    }
    throw std::runtime_error("injected write failure");
  }
  void DuplicateExtent(std::uint64_t, const std::shared_ptr<io::stg::IStgDataSource>&, std::uint64_t,
                       std::uint64_t) override {
    throw std::runtime_error("not used");
  }
  void Flush() override { ++flushes; }
  std::string GetPathText() override { return m_path; }
  stglib::CStgPath GetStgPath() override {
    return stglib::CStgPath(m_platform.empty() ? GetPathText() : m_platform + "://" + GetPathText());
  }
  void Truncate(std::uint64_t newSize) override {
    std::lock_guard<std::mutex> lock(mutex);
    truncations.push_back(newSize);
    if (!IsCut()) bytes.resize(newSize);
  }
  std::uint32_t GetStgVersion() override { return 12; }
  bool IsMetaVerificationDisabled() override { return verificationDisabled; }
  bool AllowsFreeBlockReuse() override { return true; }
  bool IsWholeBankWriteRequired() override { return wholeBanks; }
  bool IsBlockCloningAvailable() override { return false; }
  bool AllowsSplitWrites() override { return splitWrites; }

  // A new file holding the same bytes and nothing else.
  std::shared_ptr<fault_stg_file_t> Copy() const {
    auto copy = std::make_shared<fault_stg_file_t>();
    copy->bytes = bytes;
    return copy;
  }

  std::mutex mutex;
  std::vector<std::uint8_t> bytes;
  // Taken as a host file takes them.
  bool splitWrites = false;
  std::vector<read_t> reads;
  // Read-ahead hints, as asked.
  std::vector<read_t> hints;
  std::vector<std::uint64_t> truncations;
  int flushes = 0;
  bool verificationDisabled = false;
  bool wholeBanks = false;

 private:
  std::string m_path;
  std::string m_platform;
};

// A replicated file in memory whose writes fail as its write_faults_t says; by default the
// failing write tears (a write of zero data does not).
class fault_ext_file_t : public stglib::shared::IExtFile, public write_faults_t {
 public:
  fault_ext_file_t() { tearFailingWrite = true; }

  void Read(std::uint64_t offset, void* buffer, std::uint64_t size) override {
    std::lock_guard<std::mutex> lock(mutex);
    ++reads;
    if (offset > bytes.size() || bytes.size() - offset < size) throw std::runtime_error("short read");
    if (size != 0) std::memcpy(buffer, bytes.data() + offset, size);
  }
  void ReadAsync(std::uint64_t offset, void* buffer, std::uint64_t size,
                 const std::shared_ptr<io::disk::IAsyncIoTask>&) override {
    Read(offset, buffer, size);
  }
  std::shared_ptr<io::stg::IStgDataSource> GetDataSource(std::uint64_t&, std::uint64_t&) override { return nullptr; }
  std::uint64_t GetSize() override {
    std::lock_guard<std::mutex> lock(mutex);
    return bytes.size();
  }
  void Write(std::uint64_t offset, const void* buffer, std::uint64_t size, bool zeroData) override {
    std::lock_guard<std::mutex> lock(mutex);
    switch (NextWrite(size)) {
      case outcome_t::write:
        if (zeroData && offset >= bytes.size()) {
          bytes.resize(offset + size);
          return;
        }
        put_bytes(bytes, offset, buffer, size);
        return;
      case outcome_t::drop:
        return;
      case outcome_t::tear_and_fail:
        if (!zeroData) put_bytes(bytes, offset, buffer, size / 2);
        break;
      case outcome_t::fail:
        break;
    }
    throw std::runtime_error("injected write failure");
  }
  void SetSize(std::uint64_t newSize) override {
    std::lock_guard<std::mutex> lock(mutex);
    ++resizes;
    bytes.resize(newSize);
  }
  void OnUpdateFailed(const std::shared_ptr<synch::i_completion_port>&) override {
    ++updateFailures;
    if (throwOnUpdateFailed) throw std::runtime_error("disk refused the failure notice");
  }
  bool IsExpandRequired(std::uint64_t requiredSize) override { return expandable && requiredSize > GetSize(); }

  std::mutex mutex;
  std::vector<std::uint8_t> bytes;
  std::uint64_t reads = 0;
  std::uint64_t resizes = 0;
  std::uint64_t updateFailures = 0;
  bool expandable = false;
  bool throwOnUpdateFailed = false;
};

}  // namespace memstg
