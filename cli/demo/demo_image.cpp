// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/demo/demo_image.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/exc/exceptions.h"
#include "core/util/format.h"

namespace demo {

namespace {

// Every text line has this length, so that the line under any offset is known without reading
// the lines before it.
constexpr std::uint64_t kTextLineLength = 64;

// A fixed mixing step in wrapping 64-bit arithmetic: equal input gives equal output, and different
// inputs give different outputs. Changing it changes the random bytes of every image.
std::uint64_t SplitMix64(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// Random bytes that depend only on the seed and their own offset.
void FillRandom(std::uint64_t seed, std::uint64_t offset, std::uint8_t* out, std::uint64_t length) {
  // The stream is made of numbered 8-byte words. For offset 13 the first word is 1 with 5 bytes
  // skipped, so it supplies at most 3 bytes; later words are used from their start.
  std::uint64_t word = offset / 8;
  std::uint64_t skip = offset % 8;
  while (length > 0) {
    // Each word comes from its own number, not from the word before, so a range reads the same
    // however it is split into calls.
    const std::uint64_t value = SplitMix64(seed ^ (word * 0xD6E8FEB86659FD93ull));
    std::uint8_t bytes[8];
    std::memcpy(bytes, &value, sizeof(bytes));
    const std::uint64_t take = std::min<std::uint64_t>(8 - skip, length);
    std::memcpy(out, bytes + skip, take);
    out += take;
    length -= take;
    skip = 0;
    ++word;
  }
}

// Ten digits and 45 characters of text make 55, padded with dots to 63, and the newline makes 64.
// The resize also cuts, so a longer number keeps the line length FillText relies on.
std::string TextLine(std::uint64_t number) {
  char prefix[32];
  std::snprintf(prefix, sizeof(prefix), "%010llu", static_cast<unsigned long long>(number));
  std::string line = std::string(prefix) + " quick brown fox jumps over the lazy demo dog";
  line.resize(kTextLineLength - 1, '.');
  return line + "\n";
}

void FillText(std::uint64_t textOffset, std::uint8_t* out, std::uint64_t length) {
  while (length > 0) {
    const std::string line = TextLine(textOffset / kTextLineLength);
    const std::uint64_t from = textOffset % kTextLineLength;
    const std::uint64_t take = std::min<std::uint64_t>(kTextLineLength - from, length);
    std::memcpy(out, line.data() + from, take);
    out += take;
    length -= take;
    textOffset += take;
  }
}

// Leaves the stream at its end; BaseBlock seeks before it reads.
std::uint64_t FileSize(std::ifstream& file, const std::string& path) {
  file.seekg(0, std::ios::end);
  const std::streamoff end = file.tellg();
  if (!file || end < 0) throw exc::runtime_exc_t("Cannot tell the size of the image file [%1].", path);
  return static_cast<std::uint64_t>(end);
}

}  // namespace

CDemoImage::CDemoImage(std::uint64_t size, std::uint64_t blockSize, std::uint64_t seed)
    : m_size(size), m_blockSize(blockSize), m_seed(seed) {
  if (blockSize == 0) throw exc::runtime_exc_t("The block size of a demo image must not be 0.");
}

// The seed matters for a raw file too: ReadBlock draws the blocks changed by increments from it.
CDemoImage::CDemoImage(const std::string& rawPath, std::uint64_t blockSize, std::uint64_t seed)
    : m_blockSize(blockSize), m_seed(seed), m_rawPath(rawPath) {
  if (blockSize == 0) throw exc::runtime_exc_t("The block size of a demo image must not be 0.");
  m_raw = std::make_unique<std::ifstream>(rawPath, std::ios::binary);
  if (!*m_raw) throw exc::runtime_exc_t("Cannot open the image file [%1].", rawPath);
  // The size is fixed here; if the file shrinks afterwards, BaseBlock reports a short read.
  m_size = FileSize(*m_raw, rawPath);
}

std::uint64_t CDemoImage::GetBlockLength(std::uint64_t index) const {
  const std::uint64_t offset = index * m_blockSize;
  // The last block may be short, and one past the end has length 0. Testing the offset first keeps
  // the subtraction from wrapping.
  return offset >= m_size ? 0 : std::min(m_blockSize, m_size - offset);
}

// Handles one region per pass, so a block across a boundary is filled in pieces. With 8 blocks, 0
// to 3 are random, 4 and 5 zeros, 6 and 7 text; the text region takes what the divisions leave
// over.
void CDemoImage::FillGenerated(std::uint64_t imageSize, std::uint64_t seed, std::uint64_t offset, std::uint8_t* out,
                               std::uint64_t length) {
  const std::uint64_t zerosFrom = imageSize / 2;
  const std::uint64_t textFrom = imageSize / 4 * 3;
  while (length > 0) {
    std::uint64_t take = length;
    if (offset < zerosFrom) {
      take = std::min(take, zerosFrom - offset);
      FillRandom(seed, offset, out, take);
    } else if (offset < textFrom) {
      take = std::min(take, textFrom - offset);
      std::memset(out, 0, take);
    } else {
      FillText(offset - textFrom, out, take);
    }
    out += take;
    offset += take;
    length -= take;
  }
}

// With 8 blocks, point 1 changes 37 % 8 = 5 and (4 + 11) % 8 = 7; point 3 changes 7, 5 and also (6
// + 3) % 8 = 1, which is cleared.
std::vector<std::uint64_t> CDemoImage::ChangedBlocks(std::uint64_t point) const {
  const std::uint64_t count = GetBlockCount();
  std::vector<std::uint64_t> blocks;
  if (point == 0 || count == 0) return blocks;
  blocks.push_back(point * 37 % count);
  blocks.push_back((count / 2 + point * 11) % count);
  if (point % 3 == 0) blocks.push_back((count / 4 * 3 + point) % count);
  // ReadBlock's binary search needs this order, and std::unique removes only neighbouring
  // duplicates. The picks can coincide: at point 2 of 8 blocks both are 2.
  std::sort(blocks.begin(), blocks.end());
  blocks.erase(std::unique(blocks.begin(), blocks.end()), blocks.end());
  return blocks;
}

bool CDemoImage::IsClearedBy(std::uint64_t point, std::uint64_t index) const {
  const std::uint64_t count = GetBlockCount();
  // Must stay the same formula as the third pick in ChangedBlocks. Point 0 passes the first test
  // as well, so ReadBlock asks only from point 1 up.
  return point % 3 == 0 && count != 0 && index == (count / 4 * 3 + point) % count;
}

std::string CDemoImage::BaseBlock(std::uint64_t index) {
  const std::uint64_t length = GetBlockLength(index);
  std::string bytes(length, '\0');
  auto* out = reinterpret_cast<std::uint8_t*>(bytes.data());
  if (!m_raw) {
    FillGenerated(m_size, m_seed, index * m_blockSize, out, length);
    return bytes;
  }
  // Error flags left by an earlier failed read would make the seek fail.
  m_raw->clear();
  m_raw->seekg(static_cast<std::streamoff>(index * m_blockSize));
  m_raw->read(bytes.data(), static_cast<std::streamsize>(length));
  if (static_cast<std::uint64_t>(m_raw->gcount()) != length)
    throw exc::runtime_exc_t("Short read of the image file [%1] at offset %2.", m_rawPath, index * m_blockSize);
  return bytes;
}

std::string CDemoImage::ReadBlock(std::uint64_t point, std::uint64_t index) {
  if (index >= GetBlockCount())
    throw exc::runtime_exc_t("Block %1 is past the end of a demo image of %2 blocks.", index, GetBlockCount());
  // Goes from the newest point back, and the first one that changed the block decides. With 8
  // blocks, block 5 at point 2 is not among that point's changes, so it gets the bytes of point 1.
  for (std::uint64_t k = point; k > 0; --k) {
    const std::vector<std::uint64_t> changed = ChangedBlocks(k);
    if (!std::binary_search(changed.begin(), changed.end(), index)) continue;
    std::string bytes(GetBlockLength(index), '\0');
    if (!IsClearedBy(k, index)) {
      // The seed differs from point to point, so a block changed twice gets new bytes. A cleared
      // block keeps the zeros it was created with.
      FillRandom(SplitMix64(m_seed + k), index * m_blockSize, reinterpret_cast<std::uint8_t*>(bytes.data()),
                 bytes.size());
    }
    return bytes;
  }
  return BaseBlock(index);
}

}  // namespace demo
