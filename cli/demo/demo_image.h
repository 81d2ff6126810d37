// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace demo {

// A demo machine's disk image as it stands at each point of its backup chain, produced one block
// at a time so that an image of several GiB never sits in memory. The full backup's content is
// either generated (the first half random bytes, the next quarter zeros, the last quarter text)
// or the bytes of a raw file; every increment then rewrites a few blocks with new random bytes and
// every third one also clears a block of the text quarter. Any block of any point can be asked
// for in any order and always comes out the same.
class CDemoImage {
 public:
  // Generated content of `size` bytes; the seed tells the machines' images apart.
  CDemoImage(std::uint64_t size, std::uint64_t blockSize, std::uint64_t seed);
  // The bytes of the raw file, read as they are asked for; the seed drives the increments.
  CDemoImage(const std::string& rawPath, std::uint64_t blockSize, std::uint64_t seed);

  std::uint64_t GetSize() const { return m_size; }
  std::uint64_t GetBlockSize() const { return m_blockSize; }
  std::uint64_t GetBlockCount() const { return (m_size + m_blockSize - 1) / m_blockSize; }
  std::uint64_t GetBlockLength(std::uint64_t index) const;

  // Block `index` as of chain point `point` (0 the full backup, k the k-th increment).
  std::string ReadBlock(std::uint64_t point, std::uint64_t index);
  // The blocks that increment `point` (1 or more) rewrites, ascending.
  std::vector<std::uint64_t> ChangedBlocks(std::uint64_t point) const;

  // The generated base content of bytes [offset, offset + length), for a generated image.
  static void FillGenerated(std::uint64_t imageSize, std::uint64_t seed, std::uint64_t offset, std::uint8_t* out,
                            std::uint64_t length);

 private:
  bool IsClearedBy(std::uint64_t point, std::uint64_t index) const;
  std::string BaseBlock(std::uint64_t index);

  std::uint64_t m_size = 0;
  std::uint64_t m_blockSize = 0;
  std::uint64_t m_seed = 0;
  std::string m_rawPath;
  std::unique_ptr<std::ifstream> m_raw;
};

}  // namespace demo
