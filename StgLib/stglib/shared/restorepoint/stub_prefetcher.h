// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "io/block/data_block.h"

namespace stglib::shared {

class IRestoreLayer;
class SBlockRestoreDescriptor;
struct SDataBlockRef;

// Where a file restore point sends its block reads: the restore layers are registered here, and
// the restore point's descriptors carry the identifier each registration returns.
class IPrefetcher {
 public:
  virtual std::uint64_t AddExtent(const std::shared_ptr<IRestoreLayer>& layer) = 0;
  virtual std::shared_ptr<IRestoreLayer> GetExtent(std::uint64_t id) = 0;
  // The layer's block source for the descriptor; the mode goes to the layer unchanged.
  virtual io::block::data_block_ref_t ReadBlock(std::uint64_t id, const SBlockRestoreDescriptor& descriptor,
                                                std::uint32_t mode) = 0;
  virtual void ReadDataInBlock(std::uint64_t id, const SDataBlockRef& ref, std::uint64_t offset, std::uint64_t count,
                               void* buffer) = 0;

 protected:
  // Owners hold the implementation's own type.
  ~IPrefetcher() = default;
};

// Fetches nothing ahead and keeps nothing: every read goes straight to the registered layer.
// An identifier is the layer's position in registration order; entries are never removed.
// No lock: AddExtent must not run beside anything else; reads may run beside each other.
class CStubPrefetcher final : public IPrefetcher {
 public:
  CStubPrefetcher() = default;
  CStubPrefetcher(const CStubPrefetcher&) = delete;
  CStubPrefetcher& operator=(const CStubPrefetcher&) = delete;
  ~CStubPrefetcher() = default;

  // The number of layers held before the call; a layer added twice gets two identifiers.
  std::uint64_t AddExtent(const std::shared_ptr<IRestoreLayer>& layer) override;
  // "Invalid extent id." for an identifier never returned.
  std::shared_ptr<IRestoreLayer> GetExtent(std::uint64_t id) override;
  io::block::data_block_ref_t ReadBlock(std::uint64_t id, const SBlockRestoreDescriptor& descriptor,
                                        std::uint32_t mode) override;
  void ReadDataInBlock(std::uint64_t id, const SDataBlockRef& ref, std::uint64_t offset, std::uint64_t count,
                       void* buffer) override;

  std::uint64_t GetExtentsCount() const { return m_extents.size(); }

 private:
  // The layer for a read; a copy, so that it lives while it serves the read.
  std::shared_ptr<IRestoreLayer> TakeForRead(std::uint64_t id, const char* operation) const;

  std::vector<std::shared_ptr<IRestoreLayer>> m_extents;
};

}  // namespace stglib::shared
