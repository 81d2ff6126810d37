// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// One disk reachable along several disk paths: the first path that opens is
// used, and when an operation on it fails the next path is opened and the
// operation repeated there. Paths are consumed in order and never retried.
//
// Text form: "multi://" (any case) and an XML document
//   <multilinks><speclink>disk path</speclink>...</multilinks>
// whose `speclink` children (exact name) carry the paths in order, escaped
// as XML text; other children are ignored.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "io/disk/disk.h"

namespace disklib::multi {

struct multi_path_spec_t {
  // The disk paths to try, in the order of the text.
  std::vector<std::string> links;
  // The whole text, prefix included: the disk's name in log lines.
  std::string path;
};

// Whether the text begins with "multi://" in any case.
bool IsMultiPathSpec(const std::string& text);

// "Invalid Multi Path: '%1'." without the prefix; XML errors and a missing
// `multilinks` element as the XML layer words them. A `speclink` without
// text is an empty path, which the dispatcher refuses when its turn comes.
multi_path_spec_t ParseMultiPathSpec(const std::string& text);

// Opens one of the paths, or throws; the dispatcher's "multi://" row hands
// its own, which opens each path by the disk path table.
using disk_path_opener_t = std::function<std::shared_ptr<io::disk::disk_t>(const std::string& path, bool readOnly)>;

// Owns the current disk of its path list.
//
// Locking: the operations that fail over (Read, Write, GetDiskSize,
// TryCreateTracker, TryCreateUnaccountedChangesMatrix, TryCreateReader,
// Resize, GetLogicalSectorSize) and those forwarded once under the same
// lock (GetPath4Log, OnUpdateFailed, IsManualExpandRequired,
// SafeGetDiskSize4Log) are serialised by the operation lock, fail-over
// included. The asynchronous queries, ReadAsync and TryCreateDefinedBlockMask
// do not wait for it: they copy the current disk under a second, short lock
// and call the copy, which keeps a disk alive that a fail-over on another
// thread replaces meanwhile.
class CMultiDisk : public io::disk::disk_t, public io::disk::IAsyncIoDisk {
 public:
  // Opens nothing yet: OpenMultiPathDisk opens the first path.
  CMultiDisk(std::vector<std::string> paths, bool readOnly, disk_path_opener_t opener);

  // Drops the current disk and opens the next path that opens; a path that
  // fails is logged and skipped. "No disk are found in
  // CMultiDisk::OpenNextDisk()" when no path is left to try, the last
  // path's own error when it was the last. Every open after the first
  // announces the fail-over. Callers hold the operation lock or own the
  // disk alone.
  void OpenNextDisk();

  void Read(std::uint64_t offset, std::uint64_t size, void* buffer) override;
  void Write(std::uint64_t offset, std::uint64_t size, const void* buffer) override;
  std::uint64_t GetDiskSize() override;
  std::string GetPath4Log() override;
  std::uint64_t SafeGetDiskSize4Log() override;
  std::shared_ptr<io::ctk::ctk_tracker_cursor_t> TryCreateTracker(
      std::uint64_t dataSize, std::uint64_t blockSize, const std::shared_ptr<io::ctk::ICtkSpec>& spec,
      const std::shared_ptr<io::CCoutMultiplexor>& notificationSink) override;
  std::shared_ptr<std::vector<util::rangeset_t>> TryCreateUnaccountedChangesMatrix(
      const std::shared_ptr<io::ctk::ICtkSpec>& spec) override;
  std::shared_ptr<io::area::area_read_dev_t> TryCreateReader(std::uint64_t startOffset, std::uint64_t blockSize,
                                                             const std::shared_ptr<void>& companion,
                                                             bool& flag) override;
  std::shared_ptr<io::area::area_write_dev_t> TryCreateAreaWriter() override { return nullptr; }
  void OnUpdateFailed(const std::shared_ptr<synch::i_completion_port>& port) override;
  void Resize(std::uint64_t newSize) override;
  bool IsManualExpandRequired() override;
  std::uint32_t GetLogicalSectorSize() override;
  std::shared_ptr<cnt::CBlocksBitMask> TryCreateDefinedBlockMask(std::uint64_t blockSize) override;

  // 0 (false) without a current disk or its asynchronous side.
  std::uint64_t GetAsyncReadSize(std::uint64_t requestedSize) override;
  std::uint64_t GetPreReadBufSize() override;
  std::uint64_t GetPreReadQueueDepth() override;
  bool IsAsyncIoEnabled() override;
  // Handed to the current disk's asynchronous side when this disk's is on,
  // without fail-over; otherwise read through Read (with fail-over) and
  // the task told here.
  void ReadAsync(std::uint64_t offset, std::uint64_t size, void* buffer,
                 const std::shared_ptr<io::disk::IAsyncIoTask>& task) override;

 private:
  struct current_t {
    std::shared_ptr<io::disk::disk_t> disk;
    std::shared_ptr<io::disk::IAsyncIoDisk> async;
  };
  current_t Current();
  void SetCurrent(std::shared_ptr<io::disk::disk_t> disk);
  // Under the operation lock: the operation on the current disk, repeated on
  // the next path after each failure while paths are left.
  template <class F>
  auto WithFailOver(const char* operation, F&& call);
  // Under the operation lock, once.
  template <class F>
  auto Forwarded(const char* operation, F&& call);

  std::uint64_t m_nextIndex = 0;
  const std::vector<std::string> m_paths;
  const bool m_readOnly;
  current_t m_current;
  // Serialises the operations and their fail-over.
  std::mutex m_lock;
  // Guards m_current alone; never held while calling out.
  std::mutex m_currentLock;
  const disk_path_opener_t m_opener;
};

// A multi-path disk open on the first path of the list that opens. Throws
// what the last attempt threw.
std::shared_ptr<io::disk::disk_t> OpenMultiPathDisk(const multi_path_spec_t& spec, bool readOnly,
                                                    disk_path_opener_t opener);

}  // namespace disklib::multi
