// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "core/io/binary_stream.h"
#include "io/block/block_identity.h"
#include "io/block/buf.h"
#include "io/pool/pools_mngr.h"

namespace io::block {

using digest_bytes_ptr_t = std::shared_ptr<pool::byte_vector_t>;

// A "file block" of the write side's block lists: identity, the block's
// bytes in a block buffer and its digest. Not synchronised.
class block_rec_t {
 public:
  block_rec_t() = default;
  block_rec_t(const pool::byte_vector_t& digest, std::uint64_t blockId, std::uint64_t offset, std::uint64_t length,
              const std::shared_ptr<buf_t>& buffer);
  block_rec_t(const block_identity_t& identity, const digest_bytes_ptr_t& digest, const std::shared_ptr<buf_t>& buffer)
      : m_identity(identity), m_buffer(buffer), m_digest(digest) {}

  void Set(const block_identity_t& identity, const digest_bytes_ptr_t& digest, const std::shared_ptr<buf_t>& buffer);
  // The digest is copied into a new vector, also when it is empty.
  void Set(const pool::byte_vector_t& digest, std::uint64_t blockId, std::uint64_t offset, std::uint64_t length,
           const std::shared_ptr<buf_t>& buffer);
  // Drops buffer and digest, keeps the identity.
  void Reset();

  const block_identity_t& GetIdentity() const { return m_identity; }
  void SetIdentity(const block_identity_t& identity) { m_identity = identity; }
  digest_bytes_ptr_t GetAttachedRef() const { return m_digest; }
  void SetAttachedRef(const digest_bytes_ptr_t& digest) { m_digest = digest; }
  // Refused when the record has no buffer.
  std::shared_ptr<buf_t> GetPreallocatedBuf() const;
  std::shared_ptr<buf_t> GetBuf() const { return m_buffer; }
  void SetBuf(const std::shared_ptr<buf_t>& buffer) { m_buffer = buffer; }
  // The record's buffer grown to at least `length` bytes of storage, or a
  // new one of max(length, 2 MiB).
  std::shared_ptr<buf_t> GetOrCreateBuf(std::uint64_t length);

  // Identity, u32 digest length and bytes, u32 buffer flag and the buffer.
  void Serialize(binary_stream_tt& stream) const;
  // Into this record; keeps what was read so far after a failure.
  void Deserialize(binary_stream_tt& stream);

 private:
  block_identity_t m_identity;
  std::shared_ptr<buf_t> m_buffer;
  digest_bytes_ptr_t m_digest;
};

class BlockRecPtr;

// Process-wide pool of up to ten free block records with their counters,
// reused last in, first out. The list mutex may be held while the count
// mutex is taken, never the other way round.
class BlockRecPool {
 public:
  static constexpr std::size_t kSlots = 10;

  static BlockRecPool& Instance();

  void Increment(std::int32_t* counter);
  std::int32_t Decrement(std::int32_t* counter);
  void GiveBack(block_rec_t* record, std::int32_t* counter);
  // Destroys every pooled record.
  void Clear();
  std::uint64_t GetPooledCount() const;

 private:
  friend class BlockRecPtr;
  struct slot_t {
    block_rec_t* record = nullptr;
    std::int32_t* counter = nullptr;
  };

  BlockRecPool() = default;
  slot_t Take();

  mutable std::mutex m_listLock;
  std::mutex m_countLock;
  slot_t m_slots[kSlots];
  std::uint64_t m_used = 0;
};

// Counted pointer to a pooled block record.
class BlockRecPtr {
 public:
  BlockRecPtr() noexcept = default;
  // A record from the pool without buffer and digest, count 1.
  static BlockRecPtr Create();

  BlockRecPtr(const BlockRecPtr& other);
  BlockRecPtr(BlockRecPtr&& other) noexcept;
  BlockRecPtr& operator=(const BlockRecPtr& other);
  BlockRecPtr& operator=(BlockRecPtr&& other) noexcept;
  ~BlockRecPtr() { Reset(); }

  void Reset() noexcept;
  // Null when empty.
  block_rec_t* Get() const noexcept { return m_record; }
  block_rec_t* operator->() const noexcept { return m_record; }
  block_rec_t& operator*() const noexcept { return *m_record; }
  explicit operator bool() const noexcept { return m_record != nullptr; }

 private:
  BlockRecPtr(std::int32_t* counter, block_rec_t* record) noexcept : m_counter(counter), m_record(record) {}

  std::int32_t* m_counter = nullptr;
  block_rec_t* m_record = nullptr;
};

// Which block a cursor stands on: nothing (kind 0), an identity only (1) or
// a block record (2).
class block_descriptor_t {
 public:
  enum kind_t : std::int32_t { kNone = 0, kIdentity = 1, kBlockRec = 2 };

  block_descriptor_t() = default;
  explicit block_descriptor_t(const block_identity_t& identity) : m_kind(kIdentity), m_identity(identity) {}

  void SetBlockRec(const BlockRecPtr& record);
  kind_t GetKind() const;
  bool IsIdentityOnly() const;
  const block_identity_t& GetIdentity() const;
  BlockRecPtr GetBlockRec() const;

 private:
  void CheckInitialized() const;

  kind_t m_kind = kNone;
  block_identity_t m_identity;
  BlockRecPtr m_record;
};

}  // namespace io::block
