// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "crypto/keyset_collection.h"
#include "crypto/runtime_key_store.h"
#include "io/block/buf.h"
#include "io/block/content_buf.h"
#include "io/block_processors.h"

namespace crypto {
class ICipherContext;
}

namespace alglib::crypter {

// One key set's cipher for whole buffers: every buffer is one CBC message
// started afresh from the key set's key and IV.
class ICrypterAlg {
 public:
  virtual void Init(const std::shared_ptr<crypto::CKeySet>& keySet, int padding) = 0;
  virtual std::string GetDescription() = 0;
  // The output is resized when its capacity is short; returns its new data size.
  virtual std::uint64_t EncryptInto(const io::block::buf_t& in, io::block::buf_t& out) = 0;
  virtual std::uint64_t DecryptInto(const io::block::buf_t& in, io::block::buf_t& out) = 0;
  // A new pooled buffer.
  virtual io::block::content_ref_t Encrypt(const io::block::CContentBuf& in) = 0;
  virtual io::block::content_ref_t Decrypt(const io::block::CContentBuf& in) = 0;
  // Over the bytes where they lie; false when the algorithm cannot.
  virtual bool DecryptInPlace(io::block::CContentBuf& content) { return false; }
  // The same over bytes: the plain size, or nothing when the algorithm cannot.
  virtual std::optional<std::uint64_t> DecryptBytesInPlace(std::uint8_t* bytes, std::uint64_t size) {
    return std::nullopt;
  }
  // The first `size` bytes of a message, a whole number of cipher blocks, decrypted where they lie
  // as the whole message's decryption gives them, its padding left unchecked; false when the
  // algorithm cannot.
  virtual bool DecryptPrefixInPlace(std::uint8_t* bytes, std::uint64_t size) { return false; }

 protected:
  ~ICrypterAlg() = default;
};

// AES-256-CBC through the build's cipher context.
class CAesAlg final : public ICrypterAlg {
 public:
  void Init(const std::shared_ptr<crypto::CKeySet>& keySet, int padding) override;
  std::string GetDescription() override;
  std::uint64_t EncryptInto(const io::block::buf_t& in, io::block::buf_t& out) override;
  std::uint64_t DecryptInto(const io::block::buf_t& in, io::block::buf_t& out) override;
  io::block::content_ref_t Encrypt(const io::block::CContentBuf& in) override;
  io::block::content_ref_t Decrypt(const io::block::CContentBuf& in) override;
  // CBC decryption reads each cipher block before it writes the plain one over it.
  bool DecryptInPlace(io::block::CContentBuf& content) override;
  std::optional<std::uint64_t> DecryptBytesInPlace(std::uint8_t* bytes, std::uint64_t size) override;
  // Each plain CBC block needs only its cipher block and the one before: a prefix decrypts alone.
  bool DecryptPrefixInPlace(std::uint8_t* bytes, std::uint64_t size) override;

 private:
  std::string KeySetText() const;

  std::shared_ptr<crypto::ICipherContext> m_cipher;
  // Without padding, made on first use.
  std::shared_ptr<crypto::ICipherContext> m_prefixCipher;
  std::shared_ptr<crypto::CKeySet> m_keySet;
};

// Takes a buffer from the key set it is in (or plain) to the target key set
// (or plain): decrypts, encrypts, re-encrypts or copies, always into a new
// pooled buffer. Key sets are looked up in the collection by the buffer's
// identifier and get one algorithm each, built on first use. Not
// synchronised: one thread at a time.
class CCrypterImpl : public io::ICrypter {
 public:
  // A null collection raises std::invalid_argument("ptrKeyCollection").
  CCrypterImpl(std::shared_ptr<crypto::CKeySetId> target, std::shared_ptr<crypto::CKeySetCollection> keySets,
               int padding);

  std::shared_ptr<crypto::CKeySetId> GetKeySetId() const override { return m_target; }
  io::block::content_ref_t Crypt(const std::shared_ptr<crypto::CKeySetId>& inputKeySet,
                                 const io::block::CContentBuf& content) override;
  bool DecryptInPlace(const std::shared_ptr<crypto::CKeySetId>& inputKeySet, io::block::CContentBuf& content) override;
  std::optional<std::uint64_t> DecryptBytesInPlace(const std::shared_ptr<crypto::CKeySetId>& inputKeySet,
                                                   std::uint8_t* bytes, std::uint64_t size) override;
  bool DecryptPrefixInPlace(const std::shared_ptr<crypto::CKeySetId>& inputKeySet, std::uint8_t* bytes,
                            std::uint64_t size) override;

  std::shared_ptr<ICrypterAlg> GetAlgorithm(const std::shared_ptr<crypto::CKeySetId>& id);
  std::shared_ptr<ICrypterAlg> CreateAlgorithm(const crypto::CKeySetId& id);
  io::block::content_ref_t EncryptContent(const io::block::CContentBuf& content);
  io::block::content_ref_t DecryptContent(const std::shared_ptr<crypto::CKeySetId>& id,
                                          const io::block::CContentBuf& content);
  static io::block::content_ref_t CopyBuffer(const io::block::CContentBuf& content);

  // Algorithms built so far.
  std::size_t GetAlgorithmCount() const { return m_algorithms.size(); }

 private:
  std::shared_ptr<crypto::CKeySetId> m_target;
  std::shared_ptr<crypto::CKeySetCollection> m_keySets;
  int m_padding;
  std::map<crypto::CKeySetId, std::shared_ptr<ICrypterAlg>, crypto::keyset_id_less_t> m_algorithms;
};

std::shared_ptr<io::ICrypter> CreateCrypter(const std::shared_ptr<crypto::CKeySetId>& target,
                                            const std::shared_ptr<crypto::CKeySetCollection>& keySets, int padding);
// Decrypter with padding.
std::shared_ptr<io::ICrypter> CreateCrypter(const std::shared_ptr<crypto::CKeySetCollection>& keySets);
// Over copies of the runtime key store's key sets as they are now, padding on.
std::shared_ptr<io::ICrypter> CreateCrypter(const std::shared_ptr<crypto::CKeySetId>& target);
std::shared_ptr<io::ICrypter> CreateCrypter();

}  // namespace alglib::crypter
