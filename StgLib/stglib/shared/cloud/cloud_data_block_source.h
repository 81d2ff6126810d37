// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "StgLib/cloudclientlib/cloud_object_store.h"
#include "io/block/data_block.h"

namespace stglib::shared {

// Room reserved after the stored size in the read buffer: the serialised
// header of a block with a 32-byte digest and no key-set id.
inline constexpr std::uint64_t kCloudBlockHeaderReserve = 56;
// The read buffer is only sized in advance up to this many bytes: the
// stored size comes from the storage metadata, and the store sizes the
// buffer to the object anyway.
inline constexpr std::uint64_t kCloudReadPresizeLimit = 0x4000000;

// Content source of a block kept as one object of a cloud object store
// (the object holds the data block in its serialised form). The read
// starts at construction; the first caller that needs the content or its
// compression waits for it and decodes the block, later callers share the
// decoded content. Any thread may call it.
class CCloudDataBlockSource : public io::block::IDataBlockSource {
 public:
  // `location` is a plain object name or the XML form of a cloud datablock
  // path; a non-empty version id reads that version.
  CCloudDataBlockSource(std::shared_ptr<cloudclientlib::ICloudObjectStore> store, const std::string& location,
                        std::uint64_t storedSize);
  // Does not wait for a read still running; the read keeps its own
  // reference to the buffer.
  ~CCloudDataBlockSource() override = default;

  io::block::content_ref_t LoadContent() override;
  std::uint8_t GetCompression() override;
  // The size given at construction; never reads.
  std::uint64_t GetCompressedDataSize() override { return m_expectedSize; }
  bool IsSynthetic() override { return false; }
  // "Cloud block source has no extent".
  std::shared_ptr<io::block::SDataBlockSource> GetExtent() override;

 private:
  // With the lock held. A failed read keeps its task and a bad block keeps
  // the buffer, so the next call fails the same way.
  void CompleteRead();

  const std::uint64_t m_expectedSize;
  std::mutex m_lock;
  cloudclientlib::object_data_ptr_t m_readBuffer;
  io::block::content_ref_t m_content;
  std::uint8_t m_compression = io::block::kCompressionNone;
  cloudclientlib::cloud_task_ptr_t m_readTask;
};

}  // namespace stglib::shared
