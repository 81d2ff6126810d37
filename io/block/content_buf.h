// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "core/io/binary_stream.h"
#include "core/io/io_dev.h"
#include "io/block/bufs_pool.h"
#include "io/pool/obj_pool.h"

namespace io::block {

class CContentBuf;
class CContentBufReader;

// Counted reference to a pooled content buffer; content is shared, never copied.
using content_ref_t = pool::TObjPoolExPtr<CContentBuf>;

// Default rounding of content storage: whole 256 KiB steps plus a reservation.
inline constexpr std::uint64_t kContentAllocFactor = 0x40000;
inline constexpr std::uint64_t kContentReservation = 0x21000;
// Largest size that ReuseContentBuf takes in page-rounded storage.
inline constexpr std::uint64_t kSmallContentLimit = 317849;
inline constexpr std::uint64_t kContentAlignment = 4096;

// The bytes of one block's content, in a record of the content-buffer pool.
// The first content byte lies on a 4096-byte memory boundary. One thread
// changes a buffer at a time; several may read it while nobody changes it.
class CContentBuf {
 public:
  // Takes the storage and the pool only when they fit: when the storage is
  // too small it fails and the caller keeps both.
  CContentBuf(std::uint64_t contentSize, storage_ptr_t&& storage, std::shared_ptr<bufs_pool_t>&& pool,
              std::uint64_t shift);
  ~CContentBuf();
  CContentBuf(const CContentBuf&) = delete;
  CContentBuf& operator=(const CContentBuf&) = delete;

  // Gives the storage back to the pool and empties the buffer; failures of
  // the pool are logged, never passed on.
  void Release() noexcept;

  std::uint8_t* GetData() { return m_storage && !m_storage->empty() ? m_storage->data() + m_shift : nullptr; }
  const std::uint8_t* GetData() const {
    return m_storage && !m_storage->empty() ? m_storage->data() + m_shift : nullptr;
  }
  std::uint64_t GetSize() const { return m_dataSize; }
  std::uint64_t GetAllocatedSize() const { return m_allocatedSize; }
  std::uint64_t GetShift() const { return m_shift; }
  const storage_ptr_t& GetStorage() const { return m_storage; }

  // Shrinks (zeroing the cut-off tail) or keeps the data size; growing fails.
  void SetDataSize(std::uint64_t size);
  // Storage room after the shift is at least `size`.
  bool HasCapacity(std::uint64_t size) const;
  void CheckCapacity(std::uint64_t limit) const;

  // A byte device over the content bytes; it keeps the storage alive, and
  // is to be used while the buffer is still referenced.
  std::shared_ptr<CContentBufReader> CreateReader() const;

  std::uint64_t GetSerializedSize() const { return m_dataSize + 4; }
  static std::uint64_t GetSerializedSize(std::uint64_t size) { return size + 4; }
  // u32 data size N, then the N bytes.
  void Serialize(binary_stream_tt& stream) const;
  static content_ref_t Deserialize(binary_stream_tt& stream);

 private:
  friend content_ref_t ReuseContentBuf(content_ref_t&& source, std::uint64_t size);

  std::uint64_t m_allocatedSize = 0;
  std::uint64_t m_dataSize = 0;
  storage_ptr_t m_storage;
  std::shared_ptr<bufs_pool_t> m_pool;
  std::uint64_t m_shift = 0;
};

// Reads the content bytes that the storage holds when Read runs.
class CContentBufReader : public io_dev_t {
 public:
  CContentBufReader(std::uint64_t position, std::uint64_t end, storage_ptr_t storage)
      : m_position(position), m_end(end), m_storage(std::move(storage)) {}

  std::uint64_t Read(void* buffer, std::uint64_t size) override;
  // Always fails: the content is read-only through a reader.
  std::uint64_t Write(const void* buffer, std::uint64_t size) override;
  bool HasMore() const { return m_position < m_end; }

 private:
  std::uint64_t m_position;
  std::uint64_t m_end;
  storage_ptr_t m_storage;
};

// A content buffer for `size` bytes over storage of factor × ceil(size /
// factor) + reservation bytes (the smallest sufficient pooled vector); its
// bytes are not cleared. Never returns an empty reference.
content_ref_t AllocContentBuf(std::uint64_t size);
content_ref_t AllocContentBuf(std::uint64_t size, std::uint64_t factor, std::uint64_t reservation);
// The storage bytes AllocContentBuf takes for `size` content bytes; nullopt
// when they do not fit 64 bits (or the factor is 0).
std::optional<std::uint64_t> ContentStorageSize(std::uint64_t size, std::uint64_t factor = kContentAllocFactor,
                                                std::uint64_t reservation = kContentReservation);
// Storage of exactly `size` rounded up to whole pages plus one page.
content_ref_t AllocSmallContentBuf(std::uint64_t size);
// The source itself with data size `size` when its allocated size suffices
// (bytes neither cleared nor filled), else the source released and a new
// buffer. The caller must not use its reference afterwards.
content_ref_t ReuseContentBuf(content_ref_t&& source, std::uint64_t size);

}  // namespace io::block
