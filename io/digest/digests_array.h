// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace io {
class binary_stream_tt;
class io_dev_t;
}  // namespace io

namespace digest {

using digest_bytes_t = std::vector<char>;

// Anything whose elements can be set by index. Objects are destroyed through
// their own type (the shared pointers that own them are made from it).
class IEditableDigestsArray {
 public:
  virtual void SetElement(std::uint64_t index, const digest_bytes_t& digest) = 0;

 protected:
  IEditableDigestsArray() = default;
  IEditableDigestsArray(const IEditableDigestsArray&) = default;
  ~IEditableDigestsArray() = default;
};

// One digest per block: `count` elements of `digest size` bytes in one flat,
// zero-filled buffer (element i at i × digest size). Sizes are fixed at
// construction. SetElement, GetElement and CompareElement take the array's
// mutex; the bulk operations and serialisation do not and must not run while
// another thread sets elements.
//
// Serialised form (little-endian): u32 digest size, u32 count, then the
// element buffer, element 0 first.
class digests_array_t final : public IEditableDigestsArray {
 public:
  // Bytes before the elements in the serialised form.
  static constexpr std::uint64_t kHeaderSize = 8;

  digests_array_t(std::uint64_t digestSize, std::uint64_t count);
  digests_array_t(const digests_array_t&) = delete;
  digests_array_t& operator=(const digests_array_t&) = delete;
  ~digests_array_t() = default;

  std::uint64_t GetDigestSize() const { return m_digestSize; }
  std::uint64_t GetCount() const { return m_count; }
  std::uint64_t GetElementOffset(std::uint64_t index) const { return index * m_digestSize; }
  std::uint64_t GetSerializedSize() const { return kHeaderSize + m_count * m_digestSize; }

  void SetElement(std::uint64_t index, const digest_bytes_t& digest) override;
  void SetElement(std::uint64_t index, const void* digest, std::uint64_t length);
  // The out vector ends up exactly digest-size long.
  void GetElement(std::uint64_t index, digest_bytes_t& digest) const;
  // False for a digest of another length.
  bool CompareElement(std::uint64_t index, const digest_bytes_t& digest) const;
  bool CompareElement(std::uint64_t index, const void* digest, std::uint64_t length) const;
  // Elements 0 .. n - 1 of the source over elements start .. start + n - 1,
  // checked before anything is copied.
  void ReplaceItems(std::uint64_t start, std::uint64_t n, const digests_array_t& source);
  std::shared_ptr<digests_array_t> Clone() const;
  // The element buffer, count × digest size bytes.
  const std::uint8_t* GetData() const { return m_elements.data(); }

  void Serialize(io::binary_stream_tt& stream) const;
  void Serialize(const std::shared_ptr<io::io_dev_t>& device) const;
  static std::shared_ptr<digests_array_t> Deserialize(io::binary_stream_tt& stream);
  static std::shared_ptr<digests_array_t> Deserialize(const std::shared_ptr<io::io_dev_t>& device);

  friend bool operator==(const digests_array_t& a, const digests_array_t& b);

 private:
  struct adopt_t {};
  digests_array_t(std::uint64_t digestSize, std::uint64_t count, std::vector<std::uint8_t> elements, adopt_t);

  mutable std::mutex m_lock;
  std::uint64_t m_digestSize;
  std::uint64_t m_count;
  std::vector<std::uint8_t> m_elements;
};

bool operator==(const digests_array_t& a, const digests_array_t& b);

// Element i of the source set into the destination for i in [first, last).
void CopyRange(IEditableDigestsArray& destination, const digests_array_t& source, std::uint64_t first,
               std::uint64_t last);

// Collects digests by block index in any order, in chunks of 1 GiB of file
// data each, and then makes one digests array of them. Positions no digest
// reached are zero. No lock: its users serialise their calls.
class digests_array_builder_t {
 public:
  static constexpr std::uint64_t kChunkDataSize = 0x40000000;

  // A block size of 0 is refused.
  digests_array_builder_t(std::uint64_t digestSize, std::uint64_t blockSize);

  void SetDigest(std::uint64_t index, const digest_bytes_t& digest);
  std::shared_ptr<digests_array_t> GetChunk(std::uint64_t chunkIndex);
  std::shared_ptr<digests_array_t> ToDigestsArray() const;

  std::uint64_t GetCount() const { return m_totalCount; }
  std::uint64_t GetElementsPerChunk() const { return m_elementsPerChunk; }

 private:
  std::uint64_t m_digestSize;
  std::map<std::uint64_t, std::shared_ptr<digests_array_t>> m_chunks;
  std::uint64_t m_totalCount = 0;
  std::uint64_t m_elementsPerChunk;
  std::uint64_t m_cachedChunkIndex = ~std::uint64_t{0};
  std::shared_ptr<digests_array_t> m_cachedChunk;
};

}  // namespace digest
