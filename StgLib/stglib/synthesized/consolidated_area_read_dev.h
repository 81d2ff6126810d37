// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "StgLib/stglib/raw_stg_area_read_dev.h"
#include "StgLib/stglib/synthesized/stg_area_read_task.h"
#include "core/synch/event.h"

namespace stglib {
struct SStgOpenOptions;
}
namespace stglib::shared {
class IStgFile;
}

namespace stglib::synthesized {

namespace storage {
class CConsolidatedStgReader;
}

// A consolidated synthesized storage as data areas of the block size (the last one shorter),
// each one FIB block whose id and area id count from 0 and whose offset is the area's position
// in the stream; each carries the running byte total as its end position. One thread.
class CConsolidatedStgAreaReadDev : public IAsyncRawStgAreaReadDev {
 public:
  // A block size of 0 is refused.
  CConsolidatedStgAreaReadDev(std::shared_ptr<storage::CConsolidatedStgReader> reader, std::uint64_t blockSize);

  io::area::area_ptr_t ReadArea() override;
  std::string GetName() override;
  void SetMaxAreaBlocks(std::uint64_t) override {}
  std::uint64_t GetDataSize() override;
  // Never refuses. The new reader shares the stream and continues where this device stands:
  // position, area id and byte total (areas read here before stay counted).
  std::shared_ptr<io::area::async_area_reader_t> CreateAsyncReader(
      const std::shared_ptr<synch::i_completion_port>& port) override;

 private:
  std::shared_ptr<storage::CConsolidatedStgReader> m_reader;
  std::uint64_t m_blockSize;
  std::uint64_t m_delivered = 0;
  std::uint64_t m_position = 0;
  std::uint64_t m_nextAreaId = 0;
};

// Reads areas of a consolidated synthesized storage as multipart tasks: RequestArea issues the
// reads of the next area and returns; the area reaches the callback on the thread that
// completes its last part. Failures go to the port, and every later request throws them.
// RequestArea runs on one thread; completions on any.
class CConsolidatedAsyncStgAreaReadDev : public io::area::async_area_reader_t,
                                         public StgAreaReadTask::CompletionTaskCallback,
                                         public std::enable_shared_from_this<CConsolidatedAsyncStgAreaReadDev> {
 public:
  CConsolidatedAsyncStgAreaReadDev(std::shared_ptr<storage::CConsolidatedStgReader> reader,
                                   std::shared_ptr<synch::i_completion_port> port, std::uint64_t blockSize,
                                   std::uint64_t position, std::uint64_t nextAreaId, std::uint64_t delivered);
  ~CConsolidatedAsyncStgAreaReadDev() override;

  void RequestArea(std::int32_t requestId, const std::shared_ptr<callback_t>& callback) override;
  std::string GetName() override;
  // Returns when no request is pending.
  void Shutdown() override;
  void OnTaskCompleted(std::int32_t requestId) override;

  std::size_t GetPendingCount() const;

 private:
  std::shared_ptr<storage::CConsolidatedStgReader> m_reader;
  mutable std::mutex m_mutex;
  std::map<std::int32_t, std::shared_ptr<StgAreaReadTask>> m_pending;
  std::shared_ptr<synch::i_completion_port> m_port;
  synch::posix_event_t m_idle{false};
  std::uint64_t m_blockSize;
  std::uint64_t m_position;
  std::uint64_t m_nextAreaId;
  std::uint64_t m_delivered;
};

// Loads the synthesized storage in the file for consolidated reading from the start offset (its
// linked storage files opened with the options) and reads it as areas of the block size.
std::shared_ptr<IAsyncRawStgAreaReadDev> CreateConsolidatedAreaReadDev(const std::shared_ptr<shared::IStgFile>& file,
                                                                       const SStgOpenOptions& options,
                                                                       std::uint64_t blockSize,
                                                                       std::uint64_t startOffset);

}  // namespace stglib::synthesized
