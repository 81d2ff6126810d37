// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace nfc::disk::cache {

constexpr std::uint64_t nfc_grain_sectors = 128;
constexpr std::uint64_t nfc_grain_size = 65536;
constexpr std::size_t nfc_grains_capacity = 33;

using grain_bytes_t = std::vector<char>;

// Up to 33 grains (65,536 bytes from a multiple of 65,536) of one disk, from
// the most to the least recently used. Never touches the disk. Buffers are
// shared: one handed out by take stays valid for its holder.
class nfc_grains_cache_t {
 public:
  struct grain_record_t {
    // A record with a new buffer of zero bytes.
    explicit grain_record_t(std::uint64_t offset);
    // A record keeping the given buffer, which must be exactly one grain long.
    grain_record_t(std::uint64_t offset, const std::shared_ptr<grain_bytes_t>& buffer);
    // The same checks, without the record's line; the old buffer is released.
    void assign(const std::shared_ptr<grain_bytes_t>& buffer);

    std::uint64_t offset;
    grain_record_t* prev = nullptr;
    grain_record_t* next = nullptr;
    std::shared_ptr<grain_bytes_t> data;
  };

  nfc_grains_cache_t() = default;
  nfc_grains_cache_t(const nfc_grains_cache_t&) = delete;
  nfc_grains_cache_t& operator=(const nfc_grains_cache_t&) = delete;

  bool contains(std::uint64_t offset) const { return m_index.count(offset) != 0; }
  // The grain's buffer, taken out of the cache; empty when not held.
  std::shared_ptr<grain_bytes_t> take(std::uint64_t offset);
  void remove(std::uint64_t offset);
  // Stores the buffer itself as the most recently used grain.
  void put(std::uint64_t offset, const std::shared_ptr<grain_bytes_t>& buffer);
  // Stores a copy of one grain from `source`; a full cache reuses the evicted buffer.
  void put_copy(std::uint64_t offset, const void* source);

  std::size_t size() const { return m_index.size(); }
  // Offsets from the most to the least recently used.
  std::vector<std::uint64_t> offsets() const;

 private:
  // Unlinks and returns the least recently used record for reuse.
  std::shared_ptr<grain_record_t> evict();
  void insert_front(const std::shared_ptr<grain_record_t>& record);

  grain_record_t* m_head = nullptr;
  grain_record_t* m_tail = nullptr;
  std::map<std::uint64_t, std::shared_ptr<grain_record_t>> m_index;
};

}  // namespace nfc::disk::cache
