// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "io/block/content_buf.h"
#include "io/pool/pooled_buffer.h"

namespace io {
class IDigestCalc;
}

namespace io::block {

// The digest of an all-zero block of the current block size and a zero-filled
// content buffer of that size, recomputed only when another size is asked
// for. Handed-out references keep their size's values after a recomputation.
// No lock: one thread uses an object at a time.
//
// Every storage holds one, so objects made with the installed factory share
// one digest per size for the process (computed once, dropped when another
// factory is installed; sizes other than block sizes only while among the
// most recently used), and the zero buffer is made only when asked for.
//
// The non-const operations recompute and cache for the size asked for; the
// const (read-only) forms answer from the cache for the cached size and from
// temporaries for any other, leaving the cache unchanged.
class zero_block_digest_t {
 public:
  // Builds the digest calculator of a block size for the one-argument constructor.
  using calc_factory_t = std::function<std::shared_ptr<IDigestCalc>(std::uint64_t blockSize)>;

  zero_block_digest_t(std::uint64_t blockSize, std::shared_ptr<IDigestCalc> calculator);
  // With a calculator from the installed factory; fails when none is installed.
  explicit zero_block_digest_t(std::uint64_t blockSize);
  // Installs the factory (the digest layer does at start-up); returns the previous one.
  static calc_factory_t SetCalcFactory(calc_factory_t factory);
  // Whether a factory is installed (the one-argument constructor then succeeds).
  static bool HasCalcFactory();
  // How many digests the process keeps for the installed factory's objects: one for each
  // power-of-two block size they were made for, and at most kMostOtherSizesKept others, the most
  // recently used.
  static std::size_t KnownDigestCount();
  static constexpr std::size_t kMostOtherSizesKept = 64;

  void Prepare(std::uint64_t size);
  void GetDigest(std::uint64_t size, pool::byte_vector_t& digest);
  pool::pooled_buffer_t GetDigestRef(std::uint64_t size);
  content_ref_t GetZeroBuffer(std::uint64_t size);
  void GetDigestAndBuffer(std::uint64_t size, pool::pooled_buffer_t& digest, content_ref_t& buffer);
  // Same length and bytes as the zero-block digest; an empty digest never matches.
  bool IsZeroBlockDigest(std::uint64_t size, const void* digest, std::uint64_t length);
  bool IsZeroBlockDigest(std::uint64_t size, const pool::byte_vector_t& digest) {
    return IsZeroBlockDigest(size, digest.data(), digest.size());
  }

  content_ref_t GetZeroContent(std::uint64_t size) const;
  void Get(std::uint64_t size, pool::pooled_buffer_t& digest, content_ref_t& buffer) const;
  void GetDigest(std::uint64_t size, pool::byte_vector_t& digest) const;
  pool::pooled_buffer_t GetDigestRef(std::uint64_t size) const;
  bool IsZeroBlockDigest(std::uint64_t size, const void* digest, std::uint64_t length) const;
  bool IsZeroBlockDigest(std::uint64_t size, const pool::byte_vector_t& digest) const {
    return IsZeroBlockDigest(size, digest.data(), digest.size());
  }

  std::int64_t GetCachedSize() const { return m_cachedSize; }

 private:
  void Compute(std::uint64_t size, pool::pooled_buffer_t& digest, content_ref_t& buffer) const;
  pool::pooled_buffer_t ComputeDigest(std::uint64_t size) const;
  static content_ref_t MakeZeros(std::uint64_t size);
  static bool Matches(const pool::pooled_buffer_t& zero, const void* digest, std::uint64_t length);

  pool::pooled_buffer_t m_digest;
  content_ref_t m_buffer;
  std::int64_t m_cachedSize = -1;
  // Made by the installed factory on first use when the object came from it.
  mutable std::shared_ptr<IDigestCalc> m_calculator;
  // Made by the installed factory: its digests are the process's shared ones.
  bool m_fromFactory = false;
  std::uint64_t m_calculatorBlockSize = 0;
};

}  // namespace io::block
