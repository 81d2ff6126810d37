// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "StgLib/stglib/stg_path.h"

namespace io {
class CRepositoryThrottlingCtx;
}

namespace stglib {

namespace shared {
class IRestoreStg;
}
namespace tstg {
class IStg;
}

// What a factory choice needs besides the path: the throttling context it hands on and the flags.
struct SStgOpenOptions {
  // Use the factory registered for simulated StoreOnce storage.
  static constexpr std::uint32_t kFakeStoreOnce = 1;
  // Open storage files for asynchronous unbuffered reads.
  static constexpr std::uint32_t kAsyncUnbuffered = 2;

  SStgOpenOptions() = default;
  SStgOpenOptions(std::shared_ptr<io::CRepositoryThrottlingCtx> throttling, std::uint32_t flags)
      : throttling(std::move(throttling)), flags(flags) {}

  // "Default" without flags, else "AsyncUnbuffered;" then "FakeStoreOnce;" for the flags set.
  std::string ToString() const;

  std::shared_ptr<io::CRepositoryThrottlingCtx> throttling;
  std::uint32_t flags = 0;
};

// One request to open one storage, held through shared pointers; the results are empty until the
// storage is open.
struct SStgOpenTicket {
  static constexpr std::uint64_t kDefaultBlockSize = 1048576;

  SStgOpenTicket(const CStgPath& path, bool readOnly) : path(path), readOnly(readOnly) {}

  CStgPath path;
  bool readOnly;
  std::shared_ptr<shared::IRestoreStg> readResult;
  // Set only by a read/write open, which sets the read result to the same storage.
  std::shared_ptr<tstg::IStg> writeResult;
  // For a storage the read/write open creates.
  std::uint64_t blockSize = kDefaultBlockSize;
  // Passed through the global cluster-align override before a read/write open.
  std::uint8_t clusterAlign = 0;
};

using stg_open_ticket_ptr_t = std::shared_ptr<SStgOpenTicket>;

}  // namespace stglib
