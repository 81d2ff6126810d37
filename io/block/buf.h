// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/io/binary_stream.h"
#include "io/block/bufs_pool.h"

namespace io::block {

// The format codes applied to a block buffer's bytes, oldest first; the last
// one is the bytes' current format, an empty history means raw bytes. Codes
// are signed bytes: 0xFF (none) is -1 when widened, for ordering and in the
// serialised form.
class buf_transforms_history_t {
 public:
  buf_transforms_history_t() = default;
  // Empty for 0xFF, else the one code.
  explicit buf_transforms_history_t(std::uint8_t code);

  void Push(std::uint8_t code) { m_codes.push_back(code); }
  // False on an empty history.
  bool GetLast(std::uint8_t& code) const;
  bool Pop();
  std::uint64_t GetSize() const { return m_codes.size(); }
  void Clear() { m_codes.clear(); }
  const std::vector<std::uint8_t>& GetCodes() const { return m_codes; }

  bool Equals(const buf_transforms_history_t& other) const { return m_codes == other.m_codes; }
  // Lexicographic over the codes as signed bytes; a prefix is less.
  bool Less(const buf_transforms_history_t& other) const;
  // Display names joined by ";".
  std::string ToString() const;
  void CopyTo(std::vector<std::uint8_t>& target) const { target = m_codes; }
  std::shared_ptr<buf_transforms_history_t> CloneShared() const;

  // u32 count K, then K codes, each widened with its sign to 4 bytes.
  void Serialize(binary_stream_tt& stream) const;
  // Keeps the low 8 bits of each entry.
  void Deserialize(binary_stream_tt& stream);

 private:
  std::vector<std::uint8_t> m_codes;
};

// Working buffer of the block codecs and block records: pooled storage of at
// least 2 MiB, a data size and a transform history. Not synchronised.
class buf_t {
 public:
  static constexpr std::uint64_t kMinCapacity = 2 * 1024 * 1024;

  buf_t();
  // Storage of at least max(size, 2 MiB); data size 0.
  explicit buf_t(std::uint64_t size);
  // As above, then `size` bytes copied in; data size = size.
  buf_t(std::uint64_t size, const void* source);
  // As above, then `size` bytes set to `fill`; data size = size.
  buf_t(std::uint64_t size, std::uint8_t fill);
  // Gives the storage back to the pool; failures are logged.
  ~buf_t();
  buf_t(const buf_t&) = delete;
  buf_t& operator=(const buf_t&) = delete;

  // First storage byte; null when the storage is empty.
  std::uint8_t* GetData() { return m_storage->empty() ? nullptr : m_storage->data(); }
  const std::uint8_t* GetData() const { return m_storage->empty() ? nullptr : m_storage->data(); }
  std::uint64_t GetCapacity() const { return m_storage->size(); }
  std::uint64_t GetDataSize() const { return m_dataSize; }
  // Fails above the capacity and leaves the data size as it was.
  void SetDataSize(std::uint64_t size);
  // The storage becomes exactly `size` bytes (new bytes zero). A data size
  // past the new end is cut to it.
  void Resize(std::uint64_t size);
  // Data size 0 and an empty history; the storage stays.
  void Clear();

  buf_transforms_history_t& GetHistory() { return m_history; }
  const buf_transforms_history_t& GetHistory() const { return m_history; }
  const storage_ptr_t& GetStorage() const { return m_storage; }
  const std::shared_ptr<bufs_pool_t>& GetPool() const { return m_pool; }

  // u64 data size N, the N bytes, the history.
  void Serialize(binary_stream_tt& stream) const;
  // Replaces data and history. After a failure the buffer must not be used.
  void Deserialize(binary_stream_tt& stream);

 private:
  void ReadData(binary_stream_tt& stream, std::uint64_t size);

  storage_ptr_t m_storage;
  std::uint64_t m_dataSize = 0;
  buf_transforms_history_t m_history;
  std::shared_ptr<bufs_pool_t> m_pool;
};

}  // namespace io::block
