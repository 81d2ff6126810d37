// SPDX-License-Identifier: GPL-3.0-or-later
#include "io/cnt/blocks_bit_mask.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/io/binary_stream.h"
#include "core/io/bounded_read.h"
#include "core/util/checked_cast.h"
#include "logging/channels.h"
#include "logging/trace.h"

namespace cnt {

namespace {

// Keeps one bit per block of a data range, packed lowest bit first into bytes, and sets, searches,
// counts, cuts and stores those bits. The bit count is the data size divided by the block size,
// rounded up, and m_bits holds it rounded up to whole bytes. Spare bits in the last byte may be
// set, so searches clamp to m_bitCount and counts mask them off, while bounds are checked by byte.
// Setting by bit count or by byte range comes down to SetRange. The readers of stored masks build
// an object without bytes, then fill it.
constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

// div_ceil(a + b, c) without losing the carry of a + b; values past the
// 64-bit range come back as the largest value, which every bound refuses.
std::uint64_t div_ceil_sum(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
  // Used for the exclusive end block of a byte range: offset 100 and length 50 with block size 64
  // give 150 / 64, rounded up to 3.
  const unsigned __int128 sum = static_cast<unsigned __int128>(a) + b;
  const unsigned __int128 q = sum / c + (sum % c != 0 ? 1 : 0);
  return q > kMaxU64 ? kMaxU64 : static_cast<std::uint64_t>(q);
}

// Bit count of the data size at the block size, checked as every size
// change checks it.
std::uint64_t checked_bit_count(std::uint64_t dataSize, std::uint64_t blockSize) {
  if (blockSize == 0)
    throw exc::runtime_exc_t("Block size of a blocks bit mask cannot be zero. Required size of the data: '%1'.",
                             dataSize);
  const std::uint64_t bitCount = div_ceil(dataSize, blockSize);
  // Rounding up to whole bytes can wrap: with block size 1 and data size 2^64 - 1, 8 * 2^61
  // becomes 0 and is refused.
  if (8 * div_ceil(bitCount, 8) < bitCount)
    throw exc::runtime_exc_t(
        "size_t overflow: failed to initialize blocks bit mask. Required size of the data: '%1'. Block size: '%2'.",
        dataSize, blockSize);
  return bitCount;
}

[[noreturn]] void throw_out_of_bound(std::uint64_t byteIndex, std::uint64_t byteCount) {
  throw exc::runtime_exc_t("Out of the array bound. Index of the requested array element: [%1]. Array size: [%2].",
                           byteIndex, byteCount);
}

}  // namespace

// Leaves m_bits empty although m_bitCount is set; the caller must fill the bytes before using any
// bit.
CBlocksBitMask::CBlocksBitMask(std::uint64_t dataSize, std::uint64_t blockSize, no_bits_t)
    : m_dataSize(dataSize), m_blockSize(blockSize), m_bitCount(checked_bit_count(dataSize, blockSize)) {}

CBlocksBitMask::CBlocksBitMask(std::uint64_t dataSize, std::uint64_t blockSize, bool initialValue)
    : CBlocksBitMask(dataSize, blockSize, no_bits_t{}) {
  // A true initial value also sets the spare bits: 10 blocks take two bytes, and the upper 6 bits
  // of the second are set as well.
  m_bits.assign(static_cast<std::size_t>(div_ceil(m_bitCount, 8)), initialValue ? 0xFF : 0x00);
}

std::shared_ptr<CBlocksBitMask> CBlocksBitMask::Clone() const {
  // Built without bytes, so the copy below is the only time they are written.
  std::shared_ptr<CBlocksBitMask> copy(new CBlocksBitMask(m_dataSize, m_blockSize, no_bits_t{}));
  copy->m_bits = m_bits;
  return copy;
}

void CBlocksBitMask::CheckByteIndex(std::uint64_t byteIndex) const {
  // The limit is the byte array, not the bit count: with 10 blocks, bit indexes 10 to 15 pass and
  // 16 throws.
  if (byteIndex >= m_bits.size()) throw_out_of_bound(byteIndex, m_bits.size());
}

bool CBlocksBitMask::GetBit(std::uint64_t index) const {
  CheckByteIndex(index / 8);
  // Block 10 is bit 2 of byte 1.
  return (m_bits[index / 8] >> (index % 8) & 1) != 0;
}

void CBlocksBitMask::SetBit(std::uint64_t index, bool value) {
  CheckByteIndex(index / 8);
  const auto bit = static_cast<std::uint8_t>(1u << (index % 8));
  if (value)
    m_bits[index / 8] |= bit;
  else
    m_bits[index / 8] &= static_cast<std::uint8_t>(~bit);
}

// Sets single bits up to a byte boundary, then whole bytes, then the remaining bits: 3 to 21 is
// bits 3 to 7, byte 1, and bits 16 to 20. The caller must ensure first <= last and that last lies
// within the bytes, because the memset checks nothing.
void CBlocksBitMask::FillBits(std::uint64_t first, std::uint64_t last, bool value) {
  while (first < last && first % 8 != 0) SetBit(first++, value);
  if (last - first >= 8) {
    const std::uint64_t firstByte = first / 8;
    const std::uint64_t endByte = last / 8;
    std::memset(m_bits.data() + firstByte, value ? 0xFF : 0x00, static_cast<std::size_t>(endByte - firstByte));
    first = endByte * 8;
  }
  while (first < last) SetBit(first++, value);
}

void CBlocksBitMask::SetRange(std::uint64_t first, std::uint64_t last, bool value) {
  if (first >= last) return;
  const std::uint64_t byteCount = m_bits.size();
  if (last <= byteCount * 8) {
    FillBits(first, last, value);
    return;
  }
  // The bits up to the end of the bytes are set before the failure, as a
  // bit-by-bit walk would leave them.
  if (first / 8 < byteCount) FillBits(first, byteCount * 8, value);
  // Names the first byte that is missing: with two bytes, a range from bit 12 to 40 reports 2, and
  // one starting at bit 40 reports 5.
  throw_out_of_bound(std::max(first / 8, byteCount), byteCount);
}

void CBlocksBitMask::SetBits(std::uint64_t start, std::uint64_t count, bool value) {
  if (count == 0) return;
  // An end that would wrap is clamped to the largest value, so SetRange fails instead of setting a
  // wrong low range.
  SetRange(start, count > kMaxU64 - start ? kMaxU64 : start + count, value);
}

void CBlocksBitMask::SetByteRange(std::uint64_t offset, std::uint64_t length, bool value) {
  // A block touched only in part is included: offset 100 and length 50 with block size 64 change
  // blocks 1 and 2.
  SetRange(offset / m_blockSize, div_ceil_sum(offset, length, m_blockSize), value);
}

// Tests single bits until i reaches a byte boundary, then skips eight bytes at a time and finally
// single bytes that lack the value. Returns m_bitCount when nothing is found or start is past the
// end.
std::uint64_t CBlocksBitMask::FindFirst(std::uint64_t start, bool value) const {
  const std::uint8_t other = value ? 0x00 : 0xFF;
  std::uint64_t i = start;
  while (i < m_bitCount) {
    if (i % 8 == 0) {
      std::uint64_t byte = i / 8;
      const std::uint64_t otherWord = value ? 0 : ~std::uint64_t{0};
      for (std::uint64_t word; byte + 8 <= m_bits.size(); byte += 8) {
        std::memcpy(&word, m_bits.data() + byte, 8);
        if (word != otherWord) break;
      }
      while (byte < m_bits.size() && m_bits[byte] == other) ++byte;
      if (byte >= m_bits.size()) return m_bitCount;
      // Inverted when a clear bit is wanted, so the target is a 1 either way. The byte is known to
      // differ from `other`, so at least one 1 exists and the shift count stays below 8.
      const auto bits = static_cast<std::uint8_t>(value ? m_bits[byte] : ~m_bits[byte]);
      i = byte * 8 + static_cast<std::uint64_t>(std::countr_zero(bits));
      // The hit may be a spare bit; clamping turns it into "not found".
      return std::min(i, m_bitCount);
    }
    if ((m_bits[i / 8] >> (i % 8) & 1) == (value ? 1 : 0)) return i;
    ++i;
  }
  return m_bitCount;
}

// Gives the end of the run that begins at start: start itself when that bit has the other value,
// m_bitCount when the run reaches the end.
std::uint64_t CBlocksBitMask::SkipRun(std::uint64_t start, bool value) const { return FindFirst(start, !value); }

// Counts n from zero. Whole bytes are passed over by their number of matches, and m_bitCount means
// there are too few.
std::uint64_t CBlocksBitMask::FindNth(std::uint64_t n, bool value) const {
  const std::uint64_t fullBytes = m_bitCount / 8;
  for (std::uint64_t byte = 0; byte * 8 < m_bitCount; ++byte) {
    auto bits = static_cast<std::uint8_t>(value ? m_bits[byte] : ~m_bits[byte]);
    // Reached only for a partly used last byte; with 10 blocks the mask is 0b11, which keeps spare
    // bits from matching.
    if (byte == fullBytes) bits &= static_cast<std::uint8_t>((1u << (m_bitCount % 8)) - 1);
    const auto count = static_cast<std::uint64_t>(std::popcount(bits));
    if (n >= count) {
      n -= count;
      continue;
    }
    // Each step drops the lowest 1: for 0b10110 and n = 1 the rest is 0b10100, so the answer is
    // bit 2 of this byte.
    for (; n > 0; --n) bits &= static_cast<std::uint8_t>(bits - 1);
    return byte * 8 + static_cast<std::uint64_t>(std::countr_zero(bits));
  }
  return m_bitCount;
}

std::uint64_t CBlocksBitMask::Count(bool value) const {
  const std::uint64_t fullBytes = m_bitCount / 8;
  std::uint64_t count = 0;
  std::uint64_t byte = 0;
  for (; byte + 8 <= fullBytes; byte += 8) {
    std::uint64_t word;
    std::memcpy(&word, m_bits.data() + byte, 8);
    count += static_cast<std::uint64_t>(std::popcount(word));
  }
  for (; byte < fullBytes; ++byte) count += static_cast<std::uint64_t>(std::popcount(m_bits[byte]));
  // Only ones were counted so far, over whole bytes, so the clear bits are the complement. The
  // partial byte is added afterwards, already inverted if needed.
  if (!value) count = fullBytes * 8 - count;
  if (const std::uint64_t rest = m_bitCount % 8; rest != 0) {
    const auto bits = static_cast<std::uint8_t>(value ? m_bits[fullBytes] : ~m_bits[fullBytes]);
    count += std::popcount(static_cast<std::uint8_t>(bits & ((1u << rest) - 1)));
  }
  return count;
}

std::uint32_t CBlocksBitMask::GetRangeState(std::uint64_t offset, std::uint64_t length) const {
  if (length == 0) throw exc::runtime_exc_t("Data size cannot be zero");
  const std::uint64_t first = offset / m_blockSize;
  const std::uint64_t end = div_ceil_sum(offset, length, m_blockSize);
  const bool firstValue = GetBit(first);
  // Stops at the first block that differs, so a mixed answer can come before an index outside the
  // mask is reached and throws.
  for (std::uint64_t i = first + 1; i < end; ++i) {
    if (GetBit(i) != firstValue) return kRangeMixed;
  }
  return firstValue ? kRangeSet : kRangeClear;
}

void CBlocksBitMask::Intersect(const CBlocksBitMask& other) {
  if (m_bitCount != other.m_bitCount && m_blockSize != other.m_blockSize)
    throw exc::runtime_exc_t(
        "This is masks for different essences. Blocks num %1 and block size %2 of this bitMask. Blocks num %3 and "
        "block size %4 of another bitMask",
        m_bitCount, m_blockSize, other.m_bitCount, other.m_blockSize);
  for (std::size_t n = 0; n < m_bits.size(); ++n) m_bits[n] &= other.m_bits.at(n);
}

void CBlocksBitMask::Resize(std::uint64_t dataSize, bool fillValue) {
  const std::uint64_t bitCount = checked_bit_count(dataSize, m_blockSize);
  // The bytes first: a failed resize leaves the mask as it was.
  m_bits.resize(static_cast<std::size_t>(div_ceil(bitCount, 8)), fillValue ? 0xFF : 0x00);
  m_dataSize = dataSize;
  m_bitCount = bitCount;
}

std::shared_ptr<CBlocksBitMask> CBlocksBitMask::CutPart(const CBlocksBitMask& source, std::uint64_t offset,
                                                        std::uint64_t length) {
  // Written as a subtraction so that offset + length below cannot wrap.
  if (length > source.m_dataSize || offset > source.m_dataSize - length)
    throw exc::runtime_exc_t("Invalid bitmask part.");
  const std::uint64_t blockSize = source.m_blockSize;
  auto part = std::make_shared<CBlocksBitMask>(length, blockSize, false);
  const std::uint64_t end = offset + length;
  const std::uint64_t endBlock = div_ceil(end, blockSize);
  // The part's blocks count from offset, not from the source's grid, so one source block can mark
  // two. With block size 64, offset 32 and length 128, source block 1 covers part bytes 32 to 96
  // and sets part blocks 0 and 1.
  for (std::uint64_t i = offset / blockSize; i < endBlock; ++i) {
    if (!source.GetBit(i)) continue;
    const std::uint64_t blockStart = i * blockSize;
    // The end of the last block may lie past the 64-bit range even though the data does not.
    const std::uint64_t blockEnd = blockSize > kMaxU64 - blockStart ? kMaxU64 : blockStart + blockSize;
    const std::uint64_t start = std::max(blockStart, offset) - offset;
    const std::uint64_t stop = std::min(blockEnd, end) - offset;
    part->SetRange(start / blockSize, div_ceil(stop, blockSize), true);
  }
  return part;
}

void CBlocksBitMask::Serialize(io::binary_stream_tt& stream) const {
  // Unserialize reads these fields in the same order and widths, so both must change together.
  stream.WriteValue<std::uint64_t>(m_dataSize);
  // The form keeps 32 bits of the block size; a larger one would be stored wrong.
  stream.WriteValue<std::uint32_t>(util::checked_cast<std::uint32_t>(m_blockSize));
  stream.WriteValue<std::uint64_t>(m_bitCount);
  if (!m_bits.empty()) stream.WriteExact(m_bits.data(), m_bits.size());
}

std::shared_ptr<CBlocksBitMask> CBlocksBitMask::Unserialize(io::binary_stream_tt& stream) {
  logging::trace_t scope(logging::channels::general(), "Unserializing BlockBitMask");
  try {
    const auto dataSize = stream.ReadValue<std::uint64_t>();
    const auto blockSize = stream.ReadValue<std::uint32_t>();
    // Read only to move the stream on to the bits; the count is worked out again from the two
    // sizes, which the constructor checks.
    stream.ReadValue<std::uint64_t>();  // the stored bit count is not used
    std::shared_ptr<CBlocksBitMask> mask(new CBlocksBitMask(dataSize, blockSize, no_bits_t{}));
    io::read_bounded(stream, div_ceil(mask->m_bitCount, 8), mask->m_bits);
    scope.finish_ok();
    return mask;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to unserialize BlockBitMask.", e);
  }
}

std::shared_ptr<CBlocksBitMask> CBlocksBitMask::UnserializeRaw(std::uint64_t dataSize, std::uint64_t blockSize,
                                                               io::IReadOnlyDev& device) {
  logging::trace_t scope(logging::channels::general(), "Unserializing BlockBitMask");
  try {
    // This form has no header, so the caller must pass the sizes the bits were written for.
    std::shared_ptr<CBlocksBitMask> mask(new CBlocksBitMask(dataSize, blockSize, no_bits_t{}));
    io::read_bounded(device, div_ceil(mask->m_bitCount, 8), mask->m_bits);
    scope.finish_ok();
    return mask;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to unserialize BlockBitMask.", e);
  }
}

}  // namespace cnt
