// SPDX-License-Identifier: GPL-3.0-or-later
#include "io/digest/digests_array.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/io/binary_stream.h"
#include "core/io/bounded_read.h"
#include "core/util/checked_cast.h"

namespace digest {

namespace {

// Holds digests of one size back to back in a byte buffer, element i starting at i * digest size,
// and moves them to and from a stream as two 32-bit sizes followed by the raw buffer. Setting,
// getting and comparing an element check the index under the array's lock before touching the
// bytes. Where the count is not known in advance, a builder gathers digests in equal chunks made
// on demand, tracks the highest index stored, and finally copies the chunks into one array.
[[noreturn]] void throw_allocation(std::uint64_t digestSize, std::uint64_t count) {
  throw exc::runtime_exc_t("Cannot allocate memory for the digests array. Digest size: [%1]. Digests count: [%2].",
                           digestSize, count);
}

std::vector<std::uint8_t> allocate_elements(std::uint64_t digestSize, std::uint64_t count) {
  // Dividing the limit avoids a product that wraps: 16 bytes times 2^60 elements is 2^64, which
  // would become 0 and leave an empty buffer behind a huge count. Size 0 is tested first because
  // it is the divisor.
  if (digestSize != 0 && count > std::numeric_limits<std::uint64_t>::max() / digestSize)
    throw_allocation(digestSize, count);
  try {
    // Zero-filled: an element that was never set must not carry heap bytes
    // into comparisons, serialised forms or peers.
    return std::vector<std::uint8_t>(static_cast<std::size_t>(digestSize * count), 0);
  } catch (const std::bad_alloc&) {
    throw_allocation(digestSize, count);
  } catch (const std::length_error&) {
    // A size beyond what the vector can ever hold arrives as length_error rather than bad_alloc;
    // callers see the same message for both.
    throw_allocation(digestSize, count);
  }
}

}  // namespace

digests_array_t::digests_array_t(std::uint64_t digestSize, std::uint64_t count)
    : m_digestSize(digestSize), m_count(count), m_elements(allocate_elements(digestSize, count)) {}

// Takes the buffer as it is. It must hold digestSize * count bytes, since the element offsets rely
// on that and nothing here checks it.
digests_array_t::digests_array_t(std::uint64_t digestSize, std::uint64_t count, std::vector<std::uint8_t> elements,
                                 adopt_t)
    : m_digestSize(digestSize), m_count(count), m_elements(std::move(elements)) {}

void digests_array_t::SetElement(std::uint64_t index, const digest_bytes_t& digest) {
  SetElement(index, digest.data(), digest.size());
}

void digests_array_t::SetElement(std::uint64_t index, const void* digest, std::uint64_t length) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (length != m_digestSize)
    throw exc::runtime_exc_t(
        "Cannot set the value of a digests array element, because size of an array element and the specified are "
        "different. Specified: [%1]. Required: [%2].",
        length, m_digestSize);
  if (index >= m_count)
    throw exc::runtime_exc_t(
        "Cannot set the value of a digests array element, because element index is out of array's range. Element "
        "index: [%1]. Array size: [%2].",
        index, m_count);
  // With the length and index checked, the copy ends within the buffer. A zero length skips
  // memcpy, as either pointer may then be null.
  if (length != 0) std::memcpy(m_elements.data() + index * m_digestSize, digest, static_cast<std::size_t>(length));
}

void digests_array_t::GetElement(std::uint64_t index, digest_bytes_t& digest) const {
  std::lock_guard<std::mutex> guard(m_lock);
  if (index >= m_count)
    throw exc::runtime_exc_t(
        "Cannot get the value of a digests array element, because element index is out of array's range. Element "
        "index: [%1]. Array size: [%2].",
        index, m_count);
  digest.resize(static_cast<std::size_t>(m_digestSize));
  if (m_digestSize != 0)
    std::memcpy(digest.data(), m_elements.data() + index * m_digestSize, static_cast<std::size_t>(m_digestSize));
}

bool digests_array_t::CompareElement(std::uint64_t index, const digest_bytes_t& digest) const {
  return CompareElement(index, digest.data(), digest.size());
}

bool digests_array_t::CompareElement(std::uint64_t index, const void* digest, std::uint64_t length) const {
  std::lock_guard<std::mutex> guard(m_lock);
  if (index >= m_count)
    throw exc::runtime_exc_t(
        "Cannot compare an element of digests array with the specified digest: out or range error occured. Element "
        "index: [%1]. Array size: [%2].",
        index, m_count);
  // Another length is an ordinary mismatch, unlike a bad index, which throws.
  if (length != m_digestSize) return false;
  return length == 0 ||
         std::memcmp(m_elements.data() + index * m_digestSize, digest, static_cast<std::size_t>(length)) == 0;
}

void digests_array_t::ReplaceItems(std::uint64_t start, std::uint64_t n, const digests_array_t& source) {
  // Written as a subtraction because start + n could wrap; testing n first keeps m_count - n from
  // going below zero. With 10 elements and n = 4, start may be at most 6.
  if (n > m_count || start > m_count - n)
    throw exc::runtime_exc_t("Cannot replace items (%1-%2) because size of the digests array is too small (%3) ", start,
                             start + n, m_count);
  if (source.m_digestSize != m_digestSize)
    throw exc::runtime_exc_t(
        "Cannot replace items in the digests array because sizes of digests are different (%1, %2).", m_digestSize,
        source.m_digestSize);
  if (n > source.m_count)
    throw exc::runtime_exc_t("Cannot replace items (%1-%2) because the source digests array holds only %3 items.",
                             start, start + n, source.m_count);
  // Cannot wrap, since n is at most m_count and the whole array's size already fits. The source is
  // read from its element 0; start applies to this array only.
  const std::uint64_t bytes = n * m_digestSize;
  if (bytes != 0)
    std::memmove(m_elements.data() + start * m_digestSize, source.m_elements.data(), static_cast<std::size_t>(bytes));
}

std::shared_ptr<digests_array_t> digests_array_t::Clone() const {
  return std::shared_ptr<digests_array_t>(new digests_array_t(m_digestSize, m_count, m_elements, adopt_t{}));
}

// The sizes are compared as well as the bytes, because two digests of 8 bytes and one of 16 can
// share the same buffer content.
bool operator==(const digests_array_t& a, const digests_array_t& b) {
  return a.m_digestSize == b.m_digestSize && a.m_count == b.m_count && a.m_elements == b.m_elements;
}

void digests_array_t::Serialize(io::binary_stream_tt& stream) const {
  try {
    // Sizes beyond 32 bits have no place in the form; writing their low
    // halves would store a different array.
    stream.WriteValue<std::uint32_t>(util::checked_cast<std::uint32_t>(m_digestSize));
    stream.WriteValue<std::uint32_t>(util::checked_cast<std::uint32_t>(m_count));
    if (!m_elements.empty()) stream.WriteExact(m_elements.data(), m_elements.size());
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Unable to serialize digests array.", e);
  }
}

void digests_array_t::Serialize(const std::shared_ptr<io::io_dev_t>& device) const {
  io::binary_stream_tt stream(device);
  Serialize(stream);
}

std::shared_ptr<digests_array_t> digests_array_t::Deserialize(io::binary_stream_tt& stream) {
  try {
    // The read order must match Serialize: digest size, count, then the elements.
    const auto digestSize = stream.ReadValue<std::uint32_t>();
    const auto count = stream.ReadValue<std::uint32_t>();
    // Elements of no bytes cost nothing to claim: a damaged header could
    // announce billions of them for every later loop over the array.
    if (digestSize == 0 && count != 0)
      throw exc::runtime_exc_t("Invalid digests array: digest size 0 for %1 elements.", count);
    std::vector<std::uint8_t> elements;
    // Widened before multiplying, as 65536 * 65536 would wrap to 0 in 32 bits.
    io::read_bounded(stream, static_cast<std::uint64_t>(digestSize) * count, elements);
    return std::shared_ptr<digests_array_t>(new digests_array_t(digestSize, count, std::move(elements), adopt_t{}));
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Unable to unserialize digests array.", e);
  }
}

std::shared_ptr<digests_array_t> digests_array_t::Deserialize(const std::shared_ptr<io::io_dev_t>& device) {
  io::binary_stream_tt stream(device);
  return Deserialize(stream);
}

// Copies first up to but not including last, to the same indexes in the destination. A throw part
// way leaves the earlier elements copied.
void CopyRange(IEditableDigestsArray& destination, const digests_array_t& source, std::uint64_t first,
               std::uint64_t last) {
  digest_bytes_t digest;
  for (std::uint64_t i = first; i < last; ++i) {
    source.GetElement(i, digest);
    destination.SetElement(i, digest);
  }
}

digests_array_builder_t::digests_array_builder_t(std::uint64_t digestSize, std::uint64_t blockSize)
    : m_digestSize(digestSize), m_elementsPerChunk(0) {
  if (blockSize == 0) throw exc::runtime_exc_t("Block size of a digests array builder cannot be zero.");
  // A block larger than kChunkDataSize would divide to 0, and SetDigest divides by this value, so
  // a chunk holds at least one element.
  m_elementsPerChunk = blockSize > kChunkDataSize ? 1 : kChunkDataSize / blockSize;
}

std::shared_ptr<digests_array_t> digests_array_builder_t::GetChunk(std::uint64_t chunkIndex) {
  // Neighbouring indexes mostly share a chunk, so remembering the last one saves the map lookup.
  // The pointer test covers the first call, when no chunk is cached yet.
  if (chunkIndex == m_cachedChunkIndex && m_cachedChunk) return m_cachedChunk;
  auto found = m_chunks.find(chunkIndex);
  if (found == m_chunks.end())
    found = m_chunks.emplace(chunkIndex, std::make_shared<digests_array_t>(m_digestSize, m_elementsPerChunk)).first;
  m_cachedChunkIndex = chunkIndex;
  m_cachedChunk = found->second;
  return m_cachedChunk;
}

void digests_array_builder_t::SetDigest(std::uint64_t index, const digest_bytes_t& digest) {
  // The largest index is refused because the count, index + 1, would wrap to 0.
  if (index == std::numeric_limits<std::uint64_t>::max())
    throw exc::runtime_exc_t("Digest index %1 is beyond any digests array.", index);
  // With 1000 elements per chunk, index 2500 goes to element 500 of chunk 2.
  GetChunk(index / m_elementsPerChunk)->SetElement(index % m_elementsPerChunk, digest);
  // Raised only after the element is stored, so a digest refused for its length does not lengthen
  // the result.
  if (index >= m_totalCount) m_totalCount = index + 1;
}

std::shared_ptr<digests_array_t> digests_array_builder_t::ToDigestsArray() const {
  // Starts zero-filled, so indexes that were skipped come out as zero digests.
  auto array = std::make_shared<digests_array_t>(m_digestSize, m_totalCount);
  for (const auto& [chunkIndex, chunk] : m_chunks) {
    const std::uint64_t first = chunkIndex * m_elementsPerChunk;
    if (first > m_totalCount)
      throw exc::runtime_exc_t("Digests chunk %1 starts at element %2, beyond the digests count %3.", chunkIndex, first,
                               m_totalCount);
    // A chunk can exist with nothing counted in it, when its first digest was refused after the
    // chunk was made.
    if (first == m_totalCount) continue;
    // The last chunk may be partly used: with 1000 per chunk and 2501 digests, chunk 2 gives 501.
    const std::uint64_t length = std::min(m_elementsPerChunk, m_totalCount - first);
    array->ReplaceItems(first, length, *chunk);
  }
  return array;
}

}  // namespace digest
