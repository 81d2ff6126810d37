// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "StgLib/stglib/shared/restorepoint/block_restore_descriptor.h"
#include "core/io/binary_stream.h"
#include "io/cnt/sparse_array.h"

namespace stglib::shared {

// One descriptor slot per block of a restored file. A bit per slot says
// whether it was set; set descriptors live in a sparse array whose default
// element is the sparse descriptor of the default block size, so unset slots
// and default-size sparse blocks cost no descriptor storage. Counts the
// archived descriptors and their archive sizes (B). Held by a shared
// pointer; one thread at a time.
class CBlockRestoreDescriptorsArray {
 public:
  explicit CBlockRestoreDescriptorsArray(std::uint64_t defaultBlockSize);
  CBlockRestoreDescriptorsArray(const CBlockRestoreDescriptorsArray&) = delete;
  CBlockRestoreDescriptorsArray& operator=(const CBlockRestoreDescriptorsArray&) = delete;

  // count slots, none set.
  void Reset(std::uint64_t count);
  // Set slots below the new count keep their descriptors; shrinking below a
  // slot that holds a stored descriptor fails and changes nothing.
  void Resize(std::uint64_t count);

  std::uint64_t GetCount() const { return m_setMask.size(); }
  bool IsSet(std::uint64_t index) const;
  // The uninitialised default for a slot that was not set.
  const SBlockRestoreDescriptor& GetDescriptor(std::uint64_t index) const;
  // An uninitialised descriptor is ignored.
  void SetDescriptor(std::uint64_t index, const SBlockRestoreDescriptor& descriptor);

  std::uint64_t GetArchBlocksNum() const { return m_archBlocksNum; }
  std::uint64_t GetArchBlocksTotalSize() const { return m_archBlocksTotalSize; }
  std::uint64_t GetDefaultBlockSize() const { return m_defaultBlockSize; }

  // A sparse descriptor of the default block size with the digest of a
  // zero-filled block of that size.
  SBlockRestoreDescriptor CreateDefaultSparseDescriptor() const;

 private:
  using sparse_array_t = cnt::CSparseArray<SBlockRestoreDescriptor>;

  bool IsDefaultSparse(const SBlockRestoreDescriptor& descriptor) const;
  void CheckIndex(std::uint64_t index) const;

  std::uint64_t m_defaultBlockSize;
  std::uint64_t m_archBlocksNum = 0;
  std::uint64_t m_archBlocksTotalSize = 0;
  SBlockRestoreDescriptor m_default;
  std::shared_ptr<sparse_array_t> m_descriptors;
  std::vector<bool> m_setMask;
};

// An ordered list of (block index, descriptor) pairs that an exporter hands
// to a restore point at once. Held by a shared pointer; it belongs to one
// thread at a time.
//
// Wire form: u64 pair count, then per pair the u64 block index and the
// descriptor's wire form.
class CBlockRestoreDescriptorsList {
 public:
  struct CDescPair {
    std::uint64_t blockIndex = 0;
    SBlockRestoreDescriptor descriptor;
  };
  using pair_ptr_t = std::shared_ptr<CDescPair>;

  // The smallest pair on the wire: a block index and a sparse descriptor.
  static constexpr std::uint64_t kMinPairSize = 8 + SBlockRestoreDescriptor::kMinSerializedSize;

  CBlockRestoreDescriptorsList() = default;
  CBlockRestoreDescriptorsList(const CBlockRestoreDescriptorsList&) = delete;
  CBlockRestoreDescriptorsList& operator=(const CBlockRestoreDescriptorsList&) = delete;

  void Add(std::uint64_t blockIndex, const SBlockRestoreDescriptor& descriptor);
  std::uint64_t GetCount() const { return m_pairs.size(); }
  void Clear();
  // The first pair, or empty for an empty list.
  pair_ptr_t First();
  // The pair after the last one returned; empty once the end is passed, and
  // from then on until First.
  pair_ptr_t Next();

  void Serialize(io::binary_stream_tt& stream) const;
  // A count larger than the stream can still hold is refused before room is
  // made for it.
  static std::shared_ptr<CBlockRestoreDescriptorsList> Deserialize(io::binary_stream_tt& stream);

 private:
  std::vector<pair_ptr_t> m_pairs;
  std::size_t m_cursor = 0;
};

}  // namespace stglib::shared
