// SPDX-License-Identifier: GPL-3.0-or-later
#include "io/block/content_buf.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/io/bounded_read.h"
#include "core/util/checked_cast.h"
#include "io/pool/pools_mngr.h"
#include "logging/exc_report.h"

namespace io::block {

// Builds, resizes, serializes and reads content buffers whose bytes start at an aligned offset
// inside a larger storage vector. An allocation works out a storage size, takes a vector from the
// block pool, derives the shift from its address and constructs a record that owns both until
// Release gives the vector back. The data size may shrink below the allocated size, and
// ReuseContentBuf may raise it again up to that limit. This constructor checks the fit before it
// moves anything, because build_content_buf returns the storage itself when construction fails.
CContentBuf::CContentBuf(std::uint64_t contentSize, storage_ptr_t&& storage, std::shared_ptr<bufs_pool_t>&& pool,
                         std::uint64_t shift) {
  const std::uint64_t have = storage ? storage->size() : 0;
  // Subtracting the shift from the storage size avoids a sum that could wrap around.
  if (have < shift || have - shift < contentSize)
    throw exc::runtime_exc_t("Buffer is too small [%1]. Shift: [%2], Data size: [%3]. Min buffer size: [%4]", have,
                             shift, contentSize, contentSize + shift);
  m_allocatedSize = contentSize;
  m_dataSize = contentSize;
  m_storage = std::move(storage);
  m_pool = std::move(pool);
  m_shift = shift;
}

CContentBuf::~CContentBuf() { Release(); }

void CContentBuf::Release() noexcept {
  if (!m_storage) return;
  m_allocatedSize = 0;
  m_dataSize = 0;
  try {
    if (m_pool) m_pool->Return(std::move(m_storage));
  } catch (const std::exception& e) {
    // An exception that left this noexcept function would end the process.
    logging::log_exception(e);
  }
  // The storage is still set here when there was no pool to hand it to.
  m_storage.reset();
  m_pool.reset();
}

void CContentBuf::SetDataSize(std::uint64_t size) {
  if (size > m_dataSize)
    throw exc::runtime_exc_t("Failed to grow data-block buffer from [%1] to [%2]", m_dataSize, size);
  // Going from 4096 to 1000 clears the 3096 bytes from offset 1000 on; the allocated size stays
  // 4096.
  if (size < m_dataSize) std::memset(GetData() + size, 0, static_cast<std::size_t>(m_dataSize - size));
  m_dataSize = size;
}

bool CContentBuf::HasCapacity(std::uint64_t size) const {
  const std::uint64_t have = m_storage ? m_storage->size() : 0;
  return have >= m_shift && have - m_shift >= size;
}

void CContentBuf::CheckCapacity(std::uint64_t limit) const {
  if (HasCapacity(limit)) return;
  const std::uint64_t have = m_storage ? m_storage->size() : 0;
  throw exc::runtime_exc_t("The size of the content buffer [%1] is less than the limit [%2]",
                           have >= m_shift ? have - m_shift : 0, limit);
}

std::shared_ptr<CContentBufReader> CContentBuf::CreateReader() const {
  // The reader works with offsets into the whole storage, so the shift is part of both ends. The
  // end is fixed now and does not follow later size changes.
  return std::make_shared<CContentBufReader>(m_shift, m_shift + m_dataSize, m_storage);
}

void CContentBuf::Serialize(binary_stream_tt& stream) const {
  stream.WriteValue(util::checked_cast<std::uint32_t>(m_dataSize));
  if (m_dataSize != 0) stream.WriteExact(GetData(), m_dataSize);
}

content_ref_t CContentBuf::Deserialize(binary_stream_tt& stream) {
  try {
    const std::uint64_t size = stream.ReadValue<std::uint32_t>();
    if (size == 0) return AllocContentBuf(0);
    // Each step takes a buffer of the new size and keeps the bytes read so far.
    content_ref_t content;
    std::uint64_t held = 0;
    read_bounded(stream, size, [&](std::uint64_t n) {
      content_ref_t grown = AllocContentBuf(n);
      if (held != 0) std::memcpy(grown->GetData(), content->GetData(), static_cast<std::size_t>(held));
      // The smaller buffer is let go only after its bytes were copied out.
      content = std::move(grown);
      held = n;
      return content->GetData();
    });
    return content;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to unserialize buffer with data.", e);
  }
}

std::uint64_t CContentBufReader::Read(void* buffer, std::uint64_t size) {
  // Missing storage, or storage smaller than the recorded end, reads as an earlier end of data.
  const std::uint64_t limit = std::min<std::uint64_t>(m_storage ? m_storage->size() : 0, m_end);
  if (m_position >= limit) return 0;
  const std::uint64_t count = std::min(size, limit - m_position);
  std::memcpy(buffer, m_storage->data() + m_position, static_cast<std::size_t>(count));
  m_position += count;
  return count;
}

std::uint64_t CContentBufReader::Write(const void*, std::uint64_t) { throw exc::runtime_exc_t("CContentBufReader"); }

namespace {

std::uint64_t alignment_shift(const storage_ptr_t& storage) {
  if (storage->empty()) return 0;
  const auto address = reinterpret_cast<std::uintptr_t>(storage->data());
  const std::uint64_t rest = address % kContentAlignment;
  // An address 16 bytes past a boundary gives a shift of 4080; the largest possible shift is 4095.
  return rest == 0 ? 0 : kContentAlignment - rest;
}

// Builds the buffer in a pooled record over storage already taken; storage
// that cannot serve goes back to the block buffer pool.
content_ref_t build_content_buf(std::uint64_t size, storage_ptr_t storage, std::shared_ptr<bufs_pool_t> bufs) {
  // Must be computed before the storage is moved into the record.
  const std::uint64_t shift = alignment_shift(storage);
  auto records = pool::CPoolsMngr::InstanceShared()->GetContentBufPool();
  try {
    return records->Alloc(size, std::move(storage), std::move(bufs), shift);
  } catch (...) {
    // The pointers are still set when the failure came before the constructor took them over.
    if (storage && bufs) bufs->Return(std::move(storage));
    throw;
  }
}

}  // namespace

content_ref_t AllocContentBuf(std::uint64_t size) {
  return AllocContentBuf(size, kContentAllocFactor, kContentReservation);
}

content_ref_t AllocContentBuf(std::uint64_t size, std::uint64_t factor, std::uint64_t reservation) {
  // Declared outside the try block so that the error text can report it; 0 there means that no
  // storage size was reached.
  std::uint64_t effective = 0;
  try {
    if (factor == 0) throw exc::runtime_exc_t("Allocation factor cannot be zero.");
    // The reservation must also cover the alignment shift. The default of 0x21000 does; with a
    // smaller one the constructor may find the storage too small.
    const std::optional<std::uint64_t> storageSize = ContentStorageSize(size, factor, reservation);
    if (!storageSize) throw exc::runtime_exc_t("Content size is too large.");
    effective = *storageSize;
    auto bufs = bufs_pool_t::Instance();
    storage_ptr_t storage = bufs->Take(effective);
    return build_content_buf(size, std::move(storage), std::move(bufs));
  } catch (const std::exception& e) {
    exc::rethrow_with_trace(
        "Failed to allocate content buf. Content size: [%1], Allocation factor: [%2], Reservation size: [%3], "
        "Effective size: [%4]",
        size, factor, reservation, effective, e);
  }
}

std::optional<std::uint64_t> ContentStorageSize(std::uint64_t size, std::uint64_t factor, std::uint64_t reservation) {
  if (factor == 0) return std::nullopt;
  // Rounds up without adding to size first, which could overflow. With the defaults, 300000 bytes
  // need 2 steps, giving 135168 + 2 * 262144 = 659456.
  const std::uint64_t steps = size / factor + (size % factor != 0 ? 1 : 0);
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // Dividing the room left after the reservation tests the product and the sum without computing
  // either.
  if (steps > (kMax - reservation) / factor) return std::nullopt;
  return reservation + factor * steps;
}

content_ref_t AllocSmallContentBuf(std::uint64_t size) {
  try {
    const std::uint64_t pages = size / kContentAlignment + (size % kContentAlignment != 0 ? 1 : 0);
    // Equality is refused too, because one more page is added below and the product would wrap to
    // 0.
    if (pages >= std::numeric_limits<std::uint64_t>::max() / kContentAlignment)
      throw exc::runtime_exc_t("Content size is too large.");
    auto bufs = bufs_pool_t::Instance();
    // The extra page makes room for the shift: 5000 bytes need 2 pages, so 12288 are taken. The
    // exact lookup keeps small contents from using up larger pooled vectors.
    storage_ptr_t storage = bufs->TakeExact((pages + 1) * kContentAlignment);
    return build_content_buf(size, std::move(storage), std::move(bufs));
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to allocate content buf. Content size: [%1]", size, e);
  }
}

content_ref_t ReuseContentBuf(content_ref_t&& source, std::uint64_t size) {
  CContentBuf* buffer = source.GetPtr();
  // The limit is the size given at construction, not the room in the storage, which may be larger.
  if (buffer != nullptr && buffer->m_allocatedSize >= size) {
    // This changes the record itself, so other references to it see the new size as well.
    buffer->m_dataSize = size;
    return std::move(source);
  }
  // Dropped before the allocation, so that its storage may already be back in the pool for the
  // request below.
  source.Release();
  if (size > kSmallContentLimit) return AllocContentBuf(size, kContentAllocFactor, kContentReservation);
  return AllocSmallContentBuf(size);
}

}  // namespace io::block
