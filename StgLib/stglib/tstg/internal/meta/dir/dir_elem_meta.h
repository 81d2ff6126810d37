// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "StgLib/stglib/tstg/internal/meta/records/block_descriptors.h"

namespace cnt {
class CPropsDictionary;
}

namespace stglib::tstg {

class IDataBlockStatsSource;

// Every record of a directory element: folder, external and internal FIB,
// patch, increment. Records are owned through shared pointers.
class IDirElemMeta {
 public:
  virtual std::string GetName() = 0;
  virtual std::uint32_t GetType() = 0;
  virtual std::shared_ptr<cnt::CPropsDictionary> GetProperties() = 0;
  virtual void SetProperties(const std::shared_ptr<cnt::CPropsDictionary>& properties) = 0;
  virtual ~IDirElemMeta() = default;
};

// Records whose blocks may be archived: internal FIB, patch, increment.
class IDirElemArchSupport {
 public:
  virtual ~IDirElemArchSupport() = default;
  // Every stored block becomes reserved (carrying its compressed size) and
  // the block version table goes.
  virtual void ResetBlockVersions(IDataBlockStatsSource& blocksStore) = 0;
  // Flags bit 0: archived blocks; bit 1: not archived ones. limit all ones: no limit.
  virtual void EnumArchBlocks(std::uint32_t flags, std::uint64_t start, std::uint64_t limit, std::uint64_t& next,
                              std::list<std::uint64_t>& ids) = 0;
  virtual void RehydrateBlock(std::uint64_t blockId, const SDigestBytes& digest, const keyset_id_ptr_t& keySet,
                              std::uint64_t storageBlockId) = 0;
  virtual std::uint8_t GetBlockLocation(std::uint64_t blockId, std::uint64_t& storageBlockId) = 0;
};

// Records that keep a version text per block.
class IDirElemVersionSupport {
 public:
  virtual ~IDirElemVersionSupport() = default;
  virtual void SetBlockVersion(std::uint64_t blockId, const std::string& version) = 0;
  virtual bool GetBlockVersion(std::uint64_t blockId, std::string& version) = 0;
};

}  // namespace stglib::tstg
