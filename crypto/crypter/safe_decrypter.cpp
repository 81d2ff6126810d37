// SPDX-License-Identifier: GPL-3.0-or-later
#include "crypto/crypter/safe_decrypter.h"

#include <cstring>

#include "core/exc/exceptions.h"
#include "crypto/crypter/block_crypter.h"
#include "logging/channels.h"

namespace alglib::crypter {

namespace {

// Wraps a normal crypter so that a decryption exception turns into a zero-filled block instead of
// ending the stream. Both constructors pass the sink through a null check, because the failure
// path calls it without testing it. Crypt returns the inner result untouched on success; on
// failure it logs, counts, tells the sink and then builds the replacement.
std::shared_ptr<ISafeDecryptionStatsSink> required(std::shared_ptr<ISafeDecryptionStatsSink> sink) {
  if (!sink) throw exc::runtime_exc_t("Safe decryption needs a statistics sink.");
  return sink;
}

}  // namespace

CSafeDecrypter::CSafeDecrypter(std::shared_ptr<ISafeDecryptionStatsSink> sink)
    : m_inner(CreateCrypter()), m_sink(required(std::move(sink))) {}

CSafeDecrypter::CSafeDecrypter(const std::shared_ptr<crypto::CKeySetCollection>& keySets,
                               std::shared_ptr<ISafeDecryptionStatsSink> sink)
    : m_inner(CreateCrypter(keySets)), m_sink(required(std::move(sink))) {}

io::block::content_ref_t CSafeDecrypter::Crypt(const std::shared_ptr<crypto::CKeySetId>& inputKeySet,
                                               const io::block::CContentBuf& content) {
  try {
    return m_inner->Crypt(inputKeySet, content);
  } catch (const std::exception& e) {
    logging::channels::alg().warning_exc("Content block decryption error.", e);
    // Relaxed order is enough: the counter publishes no other data.
    m_failed.fetch_add(1, std::memory_order_relaxed);
    // An exception thrown by the sink leaves Crypt, and no zero block is returned.
    m_sink->OnDecryptionFailed();
  }
  // A pooled buffer holds whatever its last user left, possibly another
  // block's plaintext: the replacement must be zeros, never that.
  io::block::content_ref_t zeros = io::block::AllocContentBuf(content.GetSize());
  if (content.GetSize() != 0) std::memset(zeros->GetData(), 0, content.GetSize());
  return zeros;
}

}  // namespace alglib::crypter
