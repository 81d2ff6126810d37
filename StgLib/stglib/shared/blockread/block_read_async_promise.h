// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <exception>
#include <memory>

#include "core/exc/exceptions.h"
#include "core/synch/event.h"
#include "io/block/data_block.h"
#include "io/disk/async_io_task.h"

namespace stglib::shared {

// The content of a block that is still being read asynchronously: the
// completion task of the extent's read and, at the same time, the source the
// data block loads its content from. Shared by the thread that starts the
// read, the thread that completes it and the threads that load the content;
// the event hands over the content size and a captured failure, both written
// before it is set. Pending until OnCompleted or OnFailed, then done for good.
class CBlockReadAsyncPromise : public io::disk::IAsyncIoTask, public io::block::IDataBlockSource {
 public:
  // Longest wait of LoadContent for the read to finish.
  static constexpr std::int32_t kReadWaitMs = 3600000;

  // Holds one more reference to the content the read fills.
  CBlockReadAsyncPromise(const io::block::content_ref_t& content, std::uint8_t compression,
                         std::uint64_t compressedSize);
  CBlockReadAsyncPromise(const CBlockReadAsyncPromise&) = delete;
  CBlockReadAsyncPromise& operator=(const CBlockReadAsyncPromise&) = delete;

  // Cuts the content to the compressed size (dropping the read's alignment
  // padding), then sets the event.
  void OnCompleted() override;
  void OnFailed(const std::exception& error) override;

  // Waits for the read; the content, or the read's failure each time again.
  io::block::content_ref_t LoadContent() override;
  std::uint8_t GetCompression() override { return m_compression; }
  std::uint64_t GetCompressedDataSize() override { return m_compressedSize; }
  bool IsSynthetic() override { return false; }
  // Always fails: the promise names no extent.
  std::shared_ptr<io::block::SDataBlockSource> GetExtent() override;

 private:
  synch::posix_event_t m_done;
  std::shared_ptr<exc::exc_base_t> m_failure;
  io::block::content_ref_t m_content;
  std::uint8_t m_compression;
  std::uint64_t m_compressedSize;
};

}  // namespace stglib::shared
