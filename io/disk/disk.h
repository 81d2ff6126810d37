// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/util/rangeset.h"

namespace cnt {
class CBlocksBitMask;
}
namespace synch {
class i_completion_port;
}
namespace io {
class CCoutMultiplexor;
namespace area {
class area_read_dev_t;
class area_write_dev_t;
}  // namespace area
namespace ctk {
class ctk_tracker_cursor_t;
class ICtkSpec;
}  // namespace ctk
namespace disk {
class IAsyncIoTask;
}  // namespace disk
}  // namespace io

namespace io {

// A byte-addressed random-access device, held by shared pointers. Offsets and sizes are bytes
// from the start; failures are exceptions. The operations without a body here give the answer
// most kinds give; a kind overrides those it answers differently.
class rnd_access_dev_t {
 public:
  virtual ~rnd_access_dev_t() = default;

  // Exactly size bytes, or an exception.
  virtual void Read(std::uint64_t offset, std::uint64_t size, void* buffer) = 0;
  virtual void Write(std::uint64_t offset, std::uint64_t size, const void* buffer) = 0;
  virtual std::uint64_t GetDiskSize() = 0;
  // Names the disk in log lines and messages.
  virtual std::string GetPath4Log() = 0;
  // GetDiskSize, or all ones when that throws; never throws.
  virtual std::uint64_t SafeGetDiskSize4Log();
  // A cursor over the blocks that changed since the point the specification names; empty when
  // the disk cannot tell.
  virtual std::shared_ptr<ctk::ctk_tracker_cursor_t> TryCreateTracker(
      std::uint64_t dataSize, std::uint64_t blockSize, const std::shared_ptr<ctk::ICtkSpec>& spec,
      const std::shared_ptr<CCoutMultiplexor>& notificationSink);
  // Byte ranges that changed but the tracker does not cover: a new empty set.
  virtual std::shared_ptr<std::vector<util::rangeset_t>> TryCreateUnaccountedChangesMatrix(
      const std::shared_ptr<ctk::ICtkSpec>& spec);
  // An optimised area reader of the disk; empty. The companion is the caller's and opaque here.
  virtual std::shared_ptr<area::area_read_dev_t> TryCreateReader(std::uint64_t startOffset, std::uint64_t blockSize,
                                                                 const std::shared_ptr<void>& companion, bool& flag);
  // A writer that takes whole areas in one pass; empty.
  virtual std::shared_ptr<area::area_write_dev_t> TryCreateAreaWriter();
};

namespace disk {

// A disk: a random-access device that can be resized.
class disk_t : public rnd_access_dev_t {
 public:
  // Notice that an update pass over the disk failed; the port carries the failure. Ignored.
  virtual void OnUpdateFailed(const std::shared_ptr<synch::i_completion_port>& port);
  virtual void Resize(std::uint64_t newSize) = 0;
  // Whether a writer must Resize before writing past the end; false.
  virtual bool IsManualExpandRequired();
  // 512.
  virtual std::uint32_t GetLogicalSectorSize();
  // One bit per block, set where the block holds data; empty means every block does.
  virtual std::shared_ptr<cnt::CBlocksBitMask> TryCreateDefinedBlockMask(std::uint64_t blockSize);
};

// A disk that holds writes back until it is flushed.
class flushable_disk_t : public disk_t {
 public:
  // Whether Flush does anything useful; true.
  virtual bool IsFlushSupported();
  // Writes out everything the disk holds back.
  virtual void Flush() = 0;
};

// The asynchronous-read side of a disk, an interface of its own beside the
// disk's: found by a dynamic cast from disk_t and held under the disk's
// shared ownership.
class IAsyncIoDisk {
 public:
  virtual ~IAsyncIoDisk() = default;
  // The read size a caller should use for asynchronous reads; GetPreReadBufSize.
  virtual std::uint64_t GetAsyncReadSize(std::uint64_t requestedSize);
  // Bytes of one pre-read buffer; 0 when the disk does not pre-read.
  virtual std::uint64_t GetPreReadBufSize() = 0;
  // Pre-read requests that may be outstanding; 0 when the disk does not pre-read.
  virtual std::uint64_t GetPreReadQueueDepth() = 0;
  // Whether ReadAsync really queues work.
  virtual bool IsAsyncIoEnabled() = 0;
  // Queues a read of size bytes at offset into the caller's buffer, which
  // must stay valid until the task is told; the task hears the outcome once,
  // possibly on another thread.
  virtual void ReadAsync(std::uint64_t offset, std::uint64_t size, void* buffer,
                         const std::shared_ptr<IAsyncIoTask>& task) = 0;
};

}  // namespace disk
}  // namespace io
