// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <vector>

#include "compression/digest_engine.h"
#include "compression/md5_batch_engine.h"
#include "compression/md5_gatherer.h"
#include "compression/safe_compressor.h"
#include "io/block/data_block.h"
#include "io/block_processors.h"
#include "io/digest/sparse_digests_set.h"

namespace alglib::calc {

// The MD5 of a block's uncompressed content, whatever compression the
// content is held in: compressed content is decompressed first (with the
// safe compressor when a statistics sink is given, so that content which
// cannot be decompressed is counted instead of failing). Trusts the stated
// type. Engine and compressor are made once; one thread at a time.
class CDigestCalcImpl : public io::IDigestCalc {
 public:
  explicit CDigestCalcImpl(std::uint64_t blockSize);
  CDigestCalcImpl(std::uint64_t blockSize, std::shared_ptr<compress::ISafeDecompressionStatsSink> sink);
  // Digests through the gatherer the calculators of a stage's threads share, so that blocks of
  // several threads are digested at once; without one, each on its own.
  CDigestCalcImpl(std::uint64_t blockSize, std::shared_ptr<compress::ISafeDecompressionStatsSink> sink,
                  std::shared_ptr<md5_gatherer_t> gatherer);

  // 16 bytes in a buffer from the process pool of byte vectors.
  pool::pooled_buffer_t CalcDigest(std::uint8_t contentType, const io::block::CContentBuf& content) override;

 private:
  pool::pooled_buffer_t CalcBufferDigest(const io::block::CContentBuf& content);

  std::shared_ptr<digest_engine_t> m_engine;
  std::shared_ptr<io::ICompressor> m_compressor;
  std::shared_ptr<md5_gatherer_t> m_gatherer;
};

// Gives each plain, loaded, undigested block of a group the MD5 CDigestCalcImpl would give
// it, the group digested side by side in the batch engine's lanes; other blocks are left as
// they are. One thread at a time.
class CBatchDigestCalc {
 public:
  // How many blocks a group should hold to fill the lanes.
  std::uint32_t GetLaneCount() const { return m_engine.GetLaneCount(); }
  void DigestBlocks(std::span<const io::block::data_block_ref_t> blocks);

 private:
  md5_batch_engine_t m_engine;
  std::vector<md5_input_t> m_inputs;
  std::vector<io::block::CDataBlock*> m_targets;
  std::vector<digest::SMd5DigestValue> m_digests;
};

// All-zero block digests by size, each computed once and kept until the set
// goes. Not synchronised: its owner serialises calls.
class CSparseDigestsSet : public digest::ISparseDigestsSet {
 public:
  // The digest replaces whatever the vector held.
  void GetSparseDigest(std::uint64_t blockSize, std::vector<char>& digest) override;

 private:
  std::map<std::uint64_t, std::vector<char>> m_digests;
};

// The MD5 of `size` zero bytes, fed from a small zero page (no buffer of
// the block's size is needed).
digest_t CalcZeroBlockMd5(std::uint64_t size);

// Makes the data-block layer's zero-block digests use this calculator.
void InstallZeroBlockDigestCalc();

}  // namespace alglib::calc
