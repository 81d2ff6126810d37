// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "StgLib/stglib/stg_path.h"
#include "io/block/data_block.h"
#include "io/block/stg_data_source.h"

namespace io::disk {
class IAsyncIoTask;
}

namespace io::stg {

// A readable extent of a storage. Reads never return short: a read that gets fewer bytes than
// asked throws, naming the file, the offset and both counts. Every operation may be called from
// any thread; implementations serialise their own I/O.
class IStgExtent {
 public:
  virtual void Read(std::uint64_t offset, void* buffer, std::uint64_t size) = 0;
  // The task hears OnCompleted or OnFailed once the read is over, or, where the read runs on the
  // caller's thread and fails there, nothing: the failure is thrown to the caller.
  virtual void ReadAsync(std::uint64_t offset, void* buffer, std::uint64_t size,
                         const std::shared_ptr<io::disk::IAsyncIoTask>& task) = 0;
  // A source from which (offset, size) of this extent can be copied; an implementation may
  // rewrite the two to the range of its own source.
  virtual std::shared_ptr<IStgDataSource> GetDataSource(std::uint64_t& offset, std::uint64_t& size) = 0;
  virtual stglib::CStgPath GetStgExtentPath() = 0;
  virtual std::uint64_t GetFileSize() = 0;
  // A hint that (offset, size) is read soon: an extent that can, starts fetching it and returns
  // without waiting. Nothing by default, and nothing is reported either way.
  virtual void WillRead(std::uint64_t /*offset*/, std::uint64_t /*size*/) {}
  virtual ~IStgExtent() = default;
};

// A file that is kept alive by a periodic call.
class IStgAliveFile {
 public:
  virtual ~IStgAliveFile() = default;
  virtual void KeepAlive() = 0;
};

}  // namespace io::stg
