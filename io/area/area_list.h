// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/io/binary_stream.h"
#include "io/block/block_rec.h"

namespace io::block {

// Hands out block records for a caller to fill.
class allocator_t {
 public:
  virtual ~allocator_t() = default;
  virtual BlockRecPtr Allocate() = 0;
};

}  // namespace io::block

namespace io::area {

// Area id, byte offset and byte length of a run of a file.
class area_identity_t {
 public:
  static constexpr std::uint64_t kSerializedSize = 24;

  void Set(std::uint64_t id, std::uint64_t offset, std::uint64_t size) {
    m_id = id;
    m_offset = offset;
    m_size = size;
  }
  std::uint64_t GetId() const { return m_id; }
  std::uint64_t GetOffset() const { return m_offset; }
  std::uint64_t GetSize() const { return m_size; }
  void Serialize(binary_stream_tt& stream) const;
  void Deserialize(binary_stream_tt& stream);

 private:
  std::uint64_t m_id = 0;
  std::uint64_t m_offset = 0;
  std::uint64_t m_size = 0;
};

struct block_node_t {
  block::BlockRecPtr record;
  std::shared_ptr<block_node_t> next;
  std::shared_ptr<block_node_t> prev;
};
using block_node_ptr_t = std::shared_ptr<block_node_t>;

// Recycles the nodes and records of a block list: nodes handed back keep
// their records until Allocate resets and reuses them (last in, first out).
// Neither chain is limited; everything goes when the allocator does.
class area_allocator_t : public block::allocator_t {
 public:
  area_allocator_t() = default;
  ~area_allocator_t() override;

  // A record from the released chain (buffer and digest dropped, identity
  // kept), else a new one from the process-wide record pool.
  block::BlockRecPtr Allocate() override;
  // A node holding a share of the record, without links.
  block_node_ptr_t AllocateNode(const block::BlockRecPtr& record);
  // Takes back every node of the chain that starts at `first` (along next).
  void ReleaseNodes(block_node_ptr_t first);

 private:
  // Singly linked through next.
  block_node_ptr_t m_released;
  block_node_ptr_t m_spare;
};

class area_cursor_t;

// The write side's form of an area: an identity and an ordered list of block
// records, whose nodes and records are recycled through the list's allocator.
// The identity is the caller's to keep consistent. No lock.
class area_t {
 public:
  area_t();
  // Hands all nodes back to the allocator; failures are logged.
  ~area_t();
  area_t(const area_t&) = delete;
  area_t& operator=(const area_t&) = delete;

  void Clear();
  void Reset(std::uint64_t id, std::uint64_t offset, std::uint64_t size);
  // Identity from the record's offset and length, and the record as the only block.
  void Assign(std::uint64_t id, const block::BlockRecPtr& record);
  void AppendBlock(const block::BlockRecPtr& record);

  bool IsEmpty() const { return !m_first; }
  std::uint64_t GetBlocksCount() const;
  std::uint64_t GetId() const { return m_identity.GetId(); }
  std::uint64_t GetOffset() const { return m_identity.GetOffset(); }
  std::uint64_t GetSize() const { return m_identity.GetSize(); }
  const area_identity_t& GetIdentity() const { return m_identity; }
  area_cursor_t GetCursor() const;
  std::shared_ptr<area_allocator_t> ClearAndGetAllocator();

  // True when the record's digest equals the one stored for its block.
  // Digests is any array with GetCount() and CompareElement(index, digest).
  template <class Digests>
  static bool IsBlockUnchanged(const block::BlockRecPtr& record, const Digests& digests);
  template <class Digests>
  void RemoveUnchangedBlocks(const Digests& digests);

  // "Id: 7;Offset: 1,048,576;Size: 65,536;not empty."
  std::string ToString() const;
  // Identity, u32 record count, the records first to last.
  void Serialize(binary_stream_tt& stream) const;
  // Keeps the records and identity read before a failure.
  void Deserialize(binary_stream_tt& stream);

 private:
  // Unlinks the node, hands it back and returns the node that followed it.
  block_node_ptr_t RemoveNode(const block_node_ptr_t& node);

  area_identity_t m_identity;
  block_node_ptr_t m_first;
  block_node_ptr_t m_last;
  std::shared_ptr<area_allocator_t> m_allocator;
};

// Walks a block list from its first node.
class area_cursor_t {
 public:
  explicit area_cursor_t(block_node_ptr_t node) : m_node(std::move(node)) {}
  bool AtEnd() const { return !m_node; }
  void Next() { m_node = m_node ? m_node->next : nullptr; }
  block::BlockRecPtr GetBlock() const;
  void GetBlockDescriptor(block::block_descriptor_t& descriptor) const;

 private:
  void Check() const;

  block_node_ptr_t m_node;
};

template <class Digests>
bool area_t::IsBlockUnchanged(const block::BlockRecPtr& record, const Digests& digests) {
  const block::digest_bytes_ptr_t digest = record->GetAttachedRef();
  if (!digest) return false;
  const std::uint64_t blockId = record->GetIdentity().GetBlockId();
  if (blockId >= digests.GetCount()) return false;
  return digests.CompareElement(blockId, *digest);
}

template <class Digests>
void area_t::RemoveUnchangedBlocks(const Digests& digests) {
  block_node_ptr_t node = m_first;
  while (node) {
    if (IsBlockUnchanged(node->record, digests))
      node = RemoveNode(node);
    else
      node = node->next;
  }
}

}  // namespace io::area
