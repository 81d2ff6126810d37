// SPDX-License-Identifier: GPL-3.0-or-later
#include "compression/digest_calc.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>

#include "compression/perf_events.h"
#include "core/exc/rethrow.h"
#include "io/block/compression_spec.h"
#include "io/block/zero_block_digest.h"
#include "logging/perf_log.h"

namespace alglib::calc {

namespace {

// Computes MD5 digests of uncompressed block content, for single blocks, for groups and for
// all-zero blocks of a given size. CalcDigest decompresses when the stated type calls for it and
// passes plain content to CalcBufferDigest, which uses the shared gatherer if there is one and the
// calculator's own engine otherwise. CBatchDigestCalc picks the eligible blocks of a group,
// digests them in one engine call and then stores the results in them. CSparseDigestsSet keeps its
// own map in front of the process-wide cache in CalcZeroBlockMd5.
std::shared_ptr<io::ICompressor> make_decompressor(std::uint64_t blockSize,
                                                   std::shared_ptr<compress::ISafeDecompressionStatsSink> sink) {
  if (sink)
    return std::make_shared<compress::CSafeCompressorImpl>(io::block::kCompressionNone, blockSize, std::move(sink));
  return std::make_shared<compress::CCompressorImpl>(io::block::kCompressionNone, blockSize);
}

// Feeds any length through the engine's 32-bit Update.
void feed(digest_engine_t& engine, const std::uint8_t* data, std::uint64_t length) {
  // Pieces of 1 GiB fit the 32-bit length: 2.5 GiB goes in as 1, 1 and 0.5 GiB.
  constexpr std::uint64_t kPiece = 1u << 30;
  // The body runs once even for length 0, so empty content still makes one Update call, of zero
  // bytes.
  do {
    const std::uint64_t piece = std::min(length, kPiece);
    engine.Update(data, static_cast<std::uint32_t>(piece));
    data += piece;
    length -= piece;
  } while (length > 0);
}

}  // namespace

CDigestCalcImpl::CDigestCalcImpl(std::uint64_t blockSize) : CDigestCalcImpl(blockSize, nullptr) {}

CDigestCalcImpl::CDigestCalcImpl(std::uint64_t blockSize, std::shared_ptr<compress::ISafeDecompressionStatsSink> sink)
    : CDigestCalcImpl(blockSize, std::move(sink), nullptr) {}

CDigestCalcImpl::CDigestCalcImpl(std::uint64_t blockSize, std::shared_ptr<compress::ISafeDecompressionStatsSink> sink,
                                 std::shared_ptr<md5_gatherer_t> gatherer)
    : m_engine(std::make_shared<md5_digest_engine_t>()),
      m_compressor(make_decompressor(blockSize, std::move(sink))),
      m_gatherer(std::move(gatherer)) {}

pool::pooled_buffer_t CDigestCalcImpl::CalcBufferDigest(const io::block::CContentBuf& content) {
  perf::LogPerfEvent(kEvtDigestEnter);
  try {
    // The engine supplies the size on both paths, so it has to agree with the kSize bytes copied
    // on the gatherer's path.
    pool::pooled_buffer_t digest(m_engine->GetDigestSize());
    if (m_gatherer) {
      const digest::SMd5DigestValue value = m_gatherer->Digest(content.GetData(), content.GetSize());
      std::memcpy(digest.data(), value.bytes, digest::SMd5DigestValue::kSize);
      perf::LogPerfEvent(kEvtDigestExit);
      return digest;
    }
    feed(*m_engine, content.GetData(), content.GetSize());
    const digest_t& value = m_engine->Finalize();
    std::memcpy(digest.data(), value.data(), value.size());
    perf::LogPerfEvent(kEvtDigestExit);
    return digest;
  } catch (const std::exception& e) {
    // Logged on failure too, so that each enter event has its exit.
    perf::LogPerfEvent(kEvtDigestExit);
    exc::rethrow_with_trace("Failed to calculate digest for the uncompressed buffer. Buffer size: [%1].",
                            content.GetSize(), e);
  }
}

pool::pooled_buffer_t CDigestCalcImpl::CalcDigest(std::uint8_t contentType, const io::block::CContentBuf& content) {
  try {
    // Plain content is digested where it lies; CCompressorImpl would copy it first, even with
    // nothing to decompress.
    if (contentType == io::block::kCompressionNone) return CalcBufferDigest(content);
    io::block::content_ref_t plain = m_compressor->Convert(contentType, content);
    return CalcBufferDigest(*plain);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to calculate [%1] digest for the block. Source block size: [%2].",
                            std::string(m_engine->GetName()), content.GetSize(), e);
  }
}

void CBatchDigestCalc::DigestBlocks(std::span<const io::block::data_block_ref_t> blocks) {
  // The vectors are members so that their storage is reused from one group to the next; clearing
  // keeps the capacity.
  m_inputs.clear();
  m_targets.clear();
  for (const io::block::data_block_ref_t& block : blocks) {
    // The emptiness test has to stand first, because the others dereference the block.
    if (block.IsEmpty() || block->HasDigest() || block->IsEncrypted() || !block->IsLoaded() ||
        block->GetCompression() != io::block::kCompressionNone)
      continue;
    const io::block::CContentBuf* content = block->GetContentBuf();
    // A loaded block without a content buffer still gets an entry, a default one, so that index i
    // means the same block in the inputs, targets and digests.
    m_inputs.push_back(content != nullptr ? md5_input_t{content->GetData(), content->GetSize()} : md5_input_t{});
    // Raw pointers are enough while the caller's span holds the blocks. They linger after the call
    // but are cleared before the next use.
    m_targets.push_back(block.get());
  }
  if (m_inputs.empty()) return;
  perf::LogPerfEvent(kEvtDigestEnter);
  try {
    m_digests.resize(m_inputs.size());
    m_engine.Digest(m_inputs, m_digests);
  } catch (const std::exception& e) {
    perf::LogPerfEvent(kEvtDigestExit);
    exc::rethrow_with_trace("Failed to calculate digests for a group of [%1] blocks.", m_inputs.size(), e);
  }
  perf::LogPerfEvent(kEvtDigestExit);
  // Blocks are touched only after the whole group has been digested, so a failure in the engine
  // leaves all of them without a digest.
  for (std::size_t i = 0; i < m_targets.size(); ++i) {
    pool::pooled_buffer_t digest(digest::SMd5DigestValue::kSize);
    m_digests[i].CopyTo(digest);
    m_targets[i]->SetDigest(std::move(digest));
  }
}

digest_t CalcZeroBlockMd5(std::uint64_t size) {
  // Every restore point asks for the digest of a zero block of its block size, a megabyte
  // digested afresh on the restore's start-up path each time; a process sees few block sizes.
  static std::mutex lock;
  static std::map<std::uint64_t, digest_t> known;
  constexpr std::size_t kMostSizesKept = 64;
  {
    // The lock covers the lookup and later the insertion, not the hashing, so known sizes need not
    // wait for a new one. Two threads may compute the same size at once; emplace then keeps the
    // first value, and both are equal.
    std::lock_guard<std::mutex> guard(lock);
    const auto found = known.find(size);
    if (found != known.end()) return found->second;
  }
  static const std::uint8_t kZeros[65536] = {};
  md5_digest_engine_t engine;
  for (std::uint64_t left = size; left > 0;) {
    // A size of 1 MiB takes 16 passes over the 64 KiB page; size 0 takes none and yields the
    // digest of empty input.
    const std::uint64_t piece = std::min<std::uint64_t>(left, sizeof(kZeros));
    engine.Update(kZeros, static_cast<std::uint32_t>(piece));
    left -= piece;
  }
  const digest_t value = engine.Finalize();
  std::lock_guard<std::mutex> guard(lock);
  // Once 64 sizes are kept, a further size is still answered correctly but computed on each call.
  // Entries are not evicted.
  if (known.size() < kMostSizesKept) known.emplace(size, value);
  return value;
}

void CSparseDigestsSet::GetSparseDigest(std::uint64_t blockSize, std::vector<char>& digest) {
  const auto it = m_digests.find(blockSize);
  if (it != m_digests.end()) {
    digest = it->second;
    return;
  }
  const digest_t value = CalcZeroBlockMd5(blockSize);
  std::vector<char> bytes(value.begin(), value.end());
  // The map gets a copy, because the vector itself is moved to the caller next.
  m_digests.emplace(blockSize, bytes);
  digest = std::move(bytes);
}

void InstallZeroBlockDigestCalc() {
  // The factory makes a new calculator on each call, without a sink or gatherer, so it digests
  // through an engine of its own.
  io::block::zero_block_digest_t::SetCalcFactory([](std::uint64_t blockSize) -> std::shared_ptr<io::IDigestCalc> {
    return std::make_shared<CDigestCalcImpl>(blockSize);
  });
}

}  // namespace alglib::calc
