// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <vector>

namespace digest {

// The digest of an all-zero block of a size. Declared beside the digests
// arrays, which fill sparse ranges through it; the digest layer implements it.
class ISparseDigestsSet {
 public:
  virtual void GetSparseDigest(std::uint64_t blockSize, std::vector<char>& digest) = 0;
  virtual ~ISparseDigestsSet() = default;
};

}  // namespace digest
