// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "crypto/keyset_collection.h"
#include "io/block_processors.h"

namespace alglib::crypter {

// Told once for every block that failed to decrypt; implementations count
// under a lock of their own (several pipeline threads share one sink).
class ISafeDecryptionStatsSink {
 public:
  virtual ~ISafeDecryptionStatsSink() = default;
  virtual void OnDecryptionFailed() = 0;
};

// A decrypter that does not stop at a block it cannot decrypt (unknown key
// set, wrong key, damaged ciphertext): the block is logged, counted and
// replaced by zeros of its size, so that the stream keeps its block sizes
// and offsets and the restore can report how many blocks were lost. One
// thread at a time, as its inner crypter.
class CSafeDecrypter : public io::ICrypter {
 public:
  // Over copies of the runtime key store's key sets.
  explicit CSafeDecrypter(std::shared_ptr<ISafeDecryptionStatsSink> sink);
  CSafeDecrypter(const std::shared_ptr<crypto::CKeySetCollection>& keySets,
                 std::shared_ptr<ISafeDecryptionStatsSink> sink);

  std::shared_ptr<crypto::CKeySetId> GetKeySetId() const override { return m_inner->GetKeySetId(); }
  io::block::content_ref_t Crypt(const std::shared_ptr<crypto::CKeySetId>& inputKeySet,
                                 const io::block::CContentBuf& content) override;

  // Blocks that failed through this decrypter.
  std::uint64_t GetFailedBlocks() const { return m_failed.load(std::memory_order_relaxed); }

 private:
  std::shared_ptr<io::ICrypter> m_inner;
  std::shared_ptr<ISafeDecryptionStatsSink> m_sink;
  std::atomic<std::uint64_t> m_failed{0};
};

}  // namespace alglib::crypter
