// SPDX-License-Identifier: GPL-3.0-or-later
#include "io/block/block_rec.h"

#include <cstdlib>
#include <cstring>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/io/bounded_read.h"
#include "core/util/checked_cast.h"
#include "logging/exc_report.h"

namespace io::block {

block_rec_t::block_rec_t(const pool::byte_vector_t& digest, std::uint64_t blockId, std::uint64_t offset,
                         std::uint64_t length, const std::shared_ptr<buf_t>& buffer) {
  Set(digest, blockId, offset, length, buffer);
}

void block_rec_t::Set(const block_identity_t& identity, const digest_bytes_ptr_t& digest,
                      const std::shared_ptr<buf_t>& buffer) {
  m_buffer.reset();
  m_digest.reset();
  m_identity = identity;
  m_digest = digest;
  m_buffer = buffer;
}

void block_rec_t::Set(const pool::byte_vector_t& digest, std::uint64_t blockId, std::uint64_t offset,
                      std::uint64_t length, const std::shared_ptr<buf_t>& buffer) {
  Set(block_identity_t(blockId, offset, length), std::make_shared<pool::byte_vector_t>(digest), buffer);
}

void block_rec_t::Reset() {
  m_buffer.reset();
  m_digest.reset();
}

std::shared_ptr<buf_t> block_rec_t::GetPreallocatedBuf() const {
  if (!m_buffer) throw exc::runtime_exc_t("Block doesn't contain preallocated buffer.");
  return m_buffer;
}

std::shared_ptr<buf_t> block_rec_t::GetOrCreateBuf(std::uint64_t length) {
  if (m_buffer) {
    if (m_buffer->GetCapacity() < length) m_buffer->Resize(length);
  } else {
    m_buffer = std::make_shared<buf_t>(length);
  }
  return m_buffer;
}

void block_rec_t::Serialize(binary_stream_tt& stream) const {
  try {
    m_identity.Serialize(stream);
    const std::uint64_t digestSize = m_digest ? m_digest->size() : 0;
    stream.WriteValue(util::checked_cast<std::uint32_t>(digestSize));
    if (digestSize != 0) stream.WriteExact(m_digest->data(), digestSize);
    stream.WriteValue(static_cast<std::uint32_t>(m_buffer ? 1 : 0));
    if (m_buffer) m_buffer->Serialize(stream);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to serialize file block. Block identity: [%1].", m_identity.ToString(), e);
  }
}

void block_rec_t::Deserialize(binary_stream_tt& stream) {
  try {
    m_identity.Deserialize(stream);
    const std::uint64_t digestSize = stream.ReadValue<std::uint32_t>();
    if (digestSize > 0) {
      auto digest = std::make_shared<pool::byte_vector_t>();
      read_bounded(stream, digestSize, *digest);
      m_digest = std::move(digest);
    } else {
      m_digest.reset();
    }
    if (stream.ReadValue<std::uint32_t>() != 0) {
      if (m_buffer)
        m_buffer->Clear();
      else
        m_buffer = std::make_shared<buf_t>();
      m_buffer->Deserialize(stream);
    } else {
      m_buffer.reset();
    }
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to unserialize file block. Block identity: [%1].", m_identity.ToString(), e);
  }
}

BlockRecPool& BlockRecPool::Instance() {
  // Never destroyed, so that a record let go during exit still has a pool;
  // the pooled records themselves are freed at exit.
  static BlockRecPool* pool = [] {
    auto* made = new BlockRecPool();
    std::atexit([] { BlockRecPool::Instance().Clear(); });
    return made;
  }();
  return *pool;
}

BlockRecPool::slot_t BlockRecPool::Take() {
  std::lock_guard<std::mutex> list(m_listLock);
  if (m_used > 0) {
    --m_used;
    slot_t slot = m_slots[m_used];
    m_slots[m_used] = slot_t();
    slot.record->Reset();
    std::lock_guard<std::mutex> count(m_countLock);
    *slot.counter = 1;
    return slot;
  }
  auto counter = std::make_unique<std::int32_t>(1);
  auto record = std::make_unique<block_rec_t>();
  return slot_t{record.release(), counter.release()};
}

void BlockRecPool::Increment(std::int32_t* counter) {
  std::lock_guard<std::mutex> count(m_countLock);
  ++*counter;
}

std::int32_t BlockRecPool::Decrement(std::int32_t* counter) {
  std::lock_guard<std::mutex> count(m_countLock);
  return --*counter;
}

void BlockRecPool::GiveBack(block_rec_t* record, std::int32_t* counter) {
  {
    std::lock_guard<std::mutex> list(m_listLock);
    if (m_used < kSlots) {
      m_slots[m_used++] = slot_t{record, counter};
      return;
    }
  }
  delete record;
  delete counter;
}

void BlockRecPool::Clear() {
  slot_t taken[kSlots];
  std::uint64_t count = 0;
  {
    std::lock_guard<std::mutex> list(m_listLock);
    count = m_used;
    for (std::uint64_t i = 0; i < count; ++i) {
      taken[i] = m_slots[i];
      m_slots[i] = slot_t();
    }
    m_used = 0;
  }
  for (std::uint64_t i = 0; i < count; ++i) {
    delete taken[i].record;
    delete taken[i].counter;
  }
}

std::uint64_t BlockRecPool::GetPooledCount() const {
  std::lock_guard<std::mutex> list(m_listLock);
  return m_used;
}

BlockRecPtr BlockRecPtr::Create() {
  const BlockRecPool::slot_t slot = BlockRecPool::Instance().Take();
  return BlockRecPtr(slot.counter, slot.record);
}

BlockRecPtr::BlockRecPtr(const BlockRecPtr& other) {
  if (other.m_counter == nullptr) return;
  BlockRecPool::Instance().Increment(other.m_counter);
  m_counter = other.m_counter;
  m_record = other.m_record;
}

BlockRecPtr::BlockRecPtr(BlockRecPtr&& other) noexcept : m_counter(other.m_counter), m_record(other.m_record) {
  other.m_counter = nullptr;
  other.m_record = nullptr;
}

BlockRecPtr& BlockRecPtr::operator=(const BlockRecPtr& other) {
  if (this == &other || m_record == other.m_record) return *this;
  Reset();
  if (other.m_counter != nullptr) {
    BlockRecPool::Instance().Increment(other.m_counter);
    m_counter = other.m_counter;
    m_record = other.m_record;
  }
  return *this;
}

BlockRecPtr& BlockRecPtr::operator=(BlockRecPtr&& other) noexcept {
  if (this == &other) return *this;
  Reset();
  m_counter = other.m_counter;
  m_record = other.m_record;
  other.m_counter = nullptr;
  other.m_record = nullptr;
  return *this;
}

void BlockRecPtr::Reset() noexcept {
  std::int32_t* counter = m_counter;
  block_rec_t* record = m_record;
  m_counter = nullptr;
  m_record = nullptr;
  if (counter == nullptr) return;
  try {
    BlockRecPool& pool = BlockRecPool::Instance();
    if (pool.Decrement(counter) == 0) pool.GiveBack(record, counter);
  } catch (const std::exception& e) {
    logging::log_exception(e);
  }
}

void block_descriptor_t::CheckInitialized() const {
  if (m_kind == kNone) throw exc::runtime_exc_t("Block descriptor is not initialized.");
}

void block_descriptor_t::SetBlockRec(const BlockRecPtr& record) {
  m_record = record;
  m_kind = kBlockRec;
}

block_descriptor_t::kind_t block_descriptor_t::GetKind() const {
  CheckInitialized();
  return m_kind;
}

bool block_descriptor_t::IsIdentityOnly() const {
  CheckInitialized();
  return m_kind == kIdentity;
}

const block_identity_t& block_descriptor_t::GetIdentity() const {
  CheckInitialized();
  if (m_kind == kIdentity) return m_identity;
  return m_record->GetIdentity();
}

BlockRecPtr block_descriptor_t::GetBlockRec() const {
  CheckInitialized();
  if (m_kind != kBlockRec) throw exc::runtime_exc_t("Block descriptor  does not refers to data-block.");
  return m_record;
}

}  // namespace io::block
