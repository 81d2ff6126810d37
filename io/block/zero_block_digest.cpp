// SPDX-License-Identifier: GPL-3.0-or-later
#include "io/block/zero_block_digest.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "core/exc/exceptions.h"
#include "io/block/compression_spec.h"
#include "io/block_processors.h"

namespace io::block {

namespace {

std::mutex& factory_lock() {
  static std::mutex lock;
  return lock;
}

// Held while a factory-made digest missing from the cache is computed; never with factory_lock.
std::mutex& compute_lock() {
  static std::mutex lock;
  return lock;
}

zero_block_digest_t::calc_factory_t& factory() {
  static zero_block_digest_t::calc_factory_t instance;
  return instance;
}

using digest_key_t = std::pair<std::uint64_t, std::uint64_t>;

// The installed factory's zero-block digests by (block size its calculator was made for, size of
// the zero block); guarded by factory_lock. Every storage asks for its own block size, a power of
// two, and there are few of those: they are kept for the process. Any other size (a block's
// length, the block size a damaged storage claims) joins a short list of the most recently used,
// so that a file of many sizes cannot grow the table without end.
class known_digests_t {
 public:
  const pool::byte_vector_t* Find(const digest_key_t& key) {
    if (IsBlockSize(key)) {
      const auto found = m_blockSizes.find(key);
      return found == m_blockSizes.end() ? nullptr : &found->second;
    }
    const auto found =
        std::find_if(m_recent.begin(), m_recent.end(), [&](const auto& kept) { return kept.first == key; });
    if (found == m_recent.end()) return nullptr;
    std::rotate(m_recent.begin(), found, found + 1);
    return &m_recent.front().second;
  }
  void Add(const digest_key_t& key, pool::byte_vector_t digest) {
    if (IsBlockSize(key)) {
      m_blockSizes.emplace(key, std::move(digest));
      return;
    }
    if (Find(key) != nullptr) return;
    if (m_recent.size() == zero_block_digest_t::kMostOtherSizesKept) m_recent.pop_back();
    m_recent.emplace(m_recent.begin(), key, std::move(digest));
  }
  void Clear() {
    m_blockSizes.clear();
    m_recent.clear();
  }
  std::size_t Count() const { return m_blockSizes.size() + m_recent.size(); }

 private:
  // A power of two: at most 64 such sizes.
  static bool IsBlockSize(const digest_key_t& key) { return key.first == key.second && std::has_single_bit(key.first); }

  std::map<digest_key_t, pool::byte_vector_t> m_blockSizes;
  // Most recently used first.
  std::vector<std::pair<digest_key_t, pool::byte_vector_t>> m_recent;
};

known_digests_t& factory_digests() {
  static known_digests_t digests;
  return digests;
}

std::shared_ptr<IDigestCalc> make_calculator(std::uint64_t blockSize) {
  zero_block_digest_t::calc_factory_t make;
  {
    std::lock_guard<std::mutex> guard(factory_lock());
    make = factory();
  }
  if (!make) throw exc::runtime_exc_t("No digest calculator is available for zero-block digests.");
  return make(blockSize);
}

}  // namespace

zero_block_digest_t::calc_factory_t zero_block_digest_t::SetCalcFactory(calc_factory_t replacement) {
  std::lock_guard<std::mutex> guard(factory_lock());
  calc_factory_t previous = std::move(factory());
  factory() = std::move(replacement);
  factory_digests().Clear();
  return previous;
}

bool zero_block_digest_t::HasCalcFactory() {
  std::lock_guard<std::mutex> guard(factory_lock());
  return static_cast<bool>(factory());
}

std::size_t zero_block_digest_t::KnownDigestCount() {
  std::lock_guard<std::mutex> guard(factory_lock());
  return factory_digests().Count();
}

zero_block_digest_t::zero_block_digest_t(std::uint64_t blockSize, std::shared_ptr<IDigestCalc> calculator)
    : m_calculator(std::move(calculator)) {
  Prepare(blockSize);
}

// The calculator is made when a digest is first computed: most objects find theirs in the
// process's table, and making a digest engine costs more than looking it up.
zero_block_digest_t::zero_block_digest_t(std::uint64_t blockSize)
    : m_fromFactory(true), m_calculatorBlockSize(blockSize) {
  Prepare(blockSize);
}

content_ref_t zero_block_digest_t::MakeZeros(std::uint64_t size) {
  content_ref_t zeros = AllocContentBuf(size);
  if (zeros.IsEmpty()) throw exc::runtime_exc_t("nullptr");
  if (size != 0) std::memset(zeros->GetData(), 0, static_cast<std::size_t>(size));
  return zeros;
}

void zero_block_digest_t::Compute(std::uint64_t size, pool::pooled_buffer_t& digest, content_ref_t& buffer) const {
  if (!m_calculator) m_calculator = make_calculator(m_calculatorBlockSize);
  content_ref_t zeros = MakeZeros(size);
  pool::pooled_buffer_t computed = m_calculator->CalcDigest(kCompressionNone, *zeros);
  digest = std::move(computed);
  buffer = std::move(zeros);
}

pool::pooled_buffer_t zero_block_digest_t::ComputeDigest(std::uint64_t size) const {
  const auto known = [&]() -> std::optional<pool::pooled_buffer_t> {
    std::lock_guard<std::mutex> guard(factory_lock());
    const pool::byte_vector_t* found = factory_digests().Find({m_calculatorBlockSize, size});
    if (found == nullptr) return std::nullopt;
    return pool::pooled_buffer_t(*found);
  };
  // The storages a chain opens side by side all ask at once: one computes, the others wait for it.
  std::unique_lock<std::mutex> computing;
  if (m_fromFactory) {
    if (auto digest = known()) return *std::move(digest);
    computing = std::unique_lock<std::mutex>(compute_lock());
    if (auto digest = known()) return *std::move(digest);
  }
  pool::pooled_buffer_t digest;
  content_ref_t zeros;
  Compute(size, digest, zeros);
  // An empty digest is kept out: it must keep failing every match, as a fresh computation would.
  if (m_fromFactory && digest.size() != 0) {
    std::lock_guard<std::mutex> guard(factory_lock());
    factory_digests().Add(digest_key_t(m_calculatorBlockSize, size),
                          pool::byte_vector_t(digest.data(), digest.data() + digest.size()));
  }
  return digest;
}

void zero_block_digest_t::Prepare(std::uint64_t size) {
  if (m_cachedSize >= 0 && static_cast<std::uint64_t>(m_cachedSize) == size) return;
  pool::pooled_buffer_t digest = ComputeDigest(size);
  if (digest.get() != m_digest.get()) m_digest = std::move(digest);
  // Made on first request: most holders only compare digests.
  m_buffer = content_ref_t();
  m_cachedSize = static_cast<std::int64_t>(size);
}

void zero_block_digest_t::GetDigest(std::uint64_t size, pool::byte_vector_t& digest) {
  Prepare(size);
  digest.assign(m_digest.data(), m_digest.data() + m_digest.size());
}

pool::pooled_buffer_t zero_block_digest_t::GetDigestRef(std::uint64_t size) {
  Prepare(size);
  return m_digest;
}

content_ref_t zero_block_digest_t::GetZeroBuffer(std::uint64_t size) {
  Prepare(size);
  if (m_buffer.IsEmpty()) m_buffer = MakeZeros(size);
  return m_buffer;
}

void zero_block_digest_t::GetDigestAndBuffer(std::uint64_t size, pool::pooled_buffer_t& digest, content_ref_t& buffer) {
  buffer = GetZeroBuffer(size);
  digest = m_digest;
}

bool zero_block_digest_t::Matches(const pool::pooled_buffer_t& zero, const void* digest, std::uint64_t length) {
  // A block without a digest must never pass for a zero block, and neither
  // may anything when the calculator handed back no digest.
  if (length == 0 || zero.size() == 0) return false;
  return zero.EqualBytes(digest, length);
}

bool zero_block_digest_t::IsZeroBlockDigest(std::uint64_t size, const void* digest, std::uint64_t length) {
  Prepare(size);
  const pool::pooled_buffer_t zero = m_digest;
  return Matches(zero, digest, length);
}

void zero_block_digest_t::Get(std::uint64_t size, pool::pooled_buffer_t& digest, content_ref_t& buffer) const {
  if (m_cachedSize >= 0 && static_cast<std::uint64_t>(m_cachedSize) == size) {
    digest = m_digest;
    buffer = m_buffer.IsEmpty() ? MakeZeros(size) : m_buffer;
    return;
  }
  Compute(size, digest, buffer);
}

content_ref_t zero_block_digest_t::GetZeroContent(std::uint64_t size) const {
  pool::pooled_buffer_t digest;
  content_ref_t buffer;
  Get(size, digest, buffer);
  return buffer;
}

void zero_block_digest_t::GetDigest(std::uint64_t size, pool::byte_vector_t& digest) const {
  const pool::pooled_buffer_t ref = GetDigestRef(size);
  digest.assign(ref.data(), ref.data() + ref.size());
}

pool::pooled_buffer_t zero_block_digest_t::GetDigestRef(std::uint64_t size) const {
  pool::pooled_buffer_t digest;
  content_ref_t buffer;
  Get(size, digest, buffer);
  return digest;
}

bool zero_block_digest_t::IsZeroBlockDigest(std::uint64_t size, const void* digest, std::uint64_t length) const {
  return Matches(GetDigestRef(size), digest, length);
}

}  // namespace io::block
