// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "StgLib/stglib/shared/stgfile/stg_extent.h"
#include "StgLib/stglib/stg_path.h"

namespace stglib::shared {

// A writable extent.
class IStgPartition : public io::stg::IStgExtent {
 public:
  virtual void Write(std::uint64_t offset, const void* buffer, std::uint64_t size) = 0;
  // Makes length bytes at targetOffset share the source's bytes at sourceOffset.
  virtual void DuplicateExtent(std::uint64_t targetOffset, const std::shared_ptr<io::stg::IStgDataSource>& source,
                               std::uint64_t sourceOffset, std::uint64_t length) = 0;
  virtual void Flush() = 0;
};

// A whole storage file: the host storage file, the wrappers over it and the partitions of a
// synthesized storage. Wrappers forward the flag queries unchanged.
class IStgFile : public IStgPartition {
 public:
  // The host file's path.
  virtual std::string GetPathText() = 0;
  virtual stglib::CStgPath GetStgPath() = 0;
  // May leave the file as it is (the host storage file only logs).
  virtual void Truncate(std::uint64_t newSize) = 0;
  // The little-endian u32 at offset 0; tstg::CTStgNotInitExc for a file of 3 bytes or less.
  virtual std::uint32_t GetStgVersion() = 0;
  // The metadata store skips its verification reads.
  virtual bool IsMetaVerificationDisabled() = 0;
  // The block store may reuse space from its free-blocks index; without it, it only appends.
  virtual bool AllowsFreeBlockReuse() = 0;
  // The metadata banks are written whole, never as changed pages.
  virtual bool IsWholeBankWriteRequired() = 0;
  // DuplicateExtent may share blocks; where the file system refuses, the host storage file copies.
  virtual bool IsBlockCloningAvailable() = 0;
  // A write may go as writes of adjacent parts of it, the bytes read back being the same. Not so
  // by default: a synthesized storage's partition keeps each write as an area of its own, which a
  // read must not cross.
  virtual bool AllowsSplitWrites() { return false; }
  // The bytes of a stored data block, which the file may write past the system's cache; read back
  // as any written bytes. Write by default.
  virtual void WriteBlockData(std::uint64_t offset, const void* buffer, std::uint64_t size);
  // Write of size zero bytes at offset.
  virtual void WriteZeroes(std::uint64_t offset, std::uint64_t size);
  // Flush.
  virtual void Sync();

  // GetStgPath.
  stglib::CStgPath GetStgExtentPath() override;
};

}  // namespace stglib::shared
