// SPDX-License-Identifier: GPL-3.0-or-later
#include "crypto/crypter/block_crypter.h"

#include <cstring>
#include <stdexcept>

#include "core/exc/rethrow.h"
#include "crypto/aes_key_iv_blob.h"
#include "crypto/crypto_factories.h"
#include "logging/context/common_lib_ctx.h"

namespace alglib::crypter {

using io::block::CContentBuf;
using io::block::content_ref_t;

namespace {

// Moves buffers between plain and AES-encrypted form. The crypter compares the input's key set
// with its target to choose between copying, decrypting, encrypting or both, then takes an
// algorithm object from its cache, which is filled from the key set collection on first use. That
// object bounds the size, since the cipher takes int lengths, and drives the cipher context. A
// cipher error gains a message naming the key set there and a trace line in the crypter. Calls on
// one crypter share its cached objects, so they must not overlap.
int checked_size(std::uint64_t size) {
  // Padding adds at most 16 bytes, so the largest size let through still fits a signed 32-bit int
  // once encrypted.
  if (size > static_cast<std::uint64_t>(INT32_MAX - 32))
    throw exc::runtime_exc_t("Buffer of %1 bytes is too large for the AES cipher.", size);
  return static_cast<int>(size);
}

}  // namespace

void CAesAlg::Init(const std::shared_ptr<crypto::CKeySet>& keySet, int padding) {
  // Kept beside the cipher because the error texts name it and the prefix cipher is built from it
  // later.
  m_keySet = keySet;
  m_cipher = crypto::CreateCipherContext(keySet, padding);
}

std::string CAesAlg::GetDescription() {
  return m_cipher->GetAlgInfo()->GetAlgorithm() == crypto::CAlgInfo::kAes256Cbc ? "AES 256 (CBC mode)" : "Unknown";
}

// Runs inside the catch handlers, so a null key set becomes a word instead of a second failure.
std::string CAesAlg::KeySetText() const { return m_keySet ? m_keySet->ToString() : std::string("null"); }

content_ref_t CAesAlg::Encrypt(const CContentBuf& in) {
  try {
    const int size = checked_size(in.GetSize());
    content_ref_t out = io::block::AllocContentBuf(static_cast<std::uint64_t>(m_cipher->GetEncryptedSize(size)));
    const std::uint32_t written = m_cipher->EncryptBuffer(reinterpret_cast<const char*>(in.GetData()), size,
                                                          reinterpret_cast<char*>(out->GetData()));
    out->SetDataSize(written);
    return out;
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("AesAlg failed to encrypt, keySet: %1", KeySetText(), e);
  }
}

content_ref_t CAesAlg::Decrypt(const CContentBuf& in) {
  try {
    const int size = checked_size(in.GetSize());
    // The plain length is known only after decryption, so room is reserved from the input size and
    // SetDataSize below cuts the buffer to the bytes produced.
    content_ref_t out = io::block::AllocContentBuf(static_cast<std::uint64_t>(m_cipher->GetEncryptedSize(size)));
    const std::uint32_t written =
        m_cipher->DecryptBuffer(reinterpret_cast<const char*>(in.GetData()), static_cast<std::uint32_t>(size),
                                reinterpret_cast<char*>(out->GetData()));
    out->SetDataSize(written);
    return out;
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("AesAlg failed to decrypt, keySet: %1", KeySetText(), e);
  }
}

bool CAesAlg::DecryptInPlace(CContentBuf& content) {
  // The optional needs no test: this class's DecryptBytesInPlace either returns a length or
  // throws. After a throw the data size is unchanged, but the bytes may already be partly
  // overwritten.
  content.SetDataSize(*DecryptBytesInPlace(content.GetData(), content.GetSize()));
  return true;
}

std::optional<std::uint64_t> CAesAlg::DecryptBytesInPlace(std::uint8_t* data, std::uint64_t size) {
  try {
    char* bytes = reinterpret_cast<char*>(data);
    return m_cipher->DecryptBuffer(bytes, static_cast<std::uint32_t>(checked_size(size)), bytes);
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("AesAlg failed to decrypt, keySet: %1", KeySetText(), e);
  }
}

bool CAesAlg::DecryptPrefixInPlace(std::uint8_t* data, std::uint64_t size) {
  try {
    // A second context with padding off, because a prefix ends in an ordinary data block: the
    // first 32 bytes of a 48-byte message would not end in valid padding, except by chance. It
    // starts from the key set's IV, so the bytes must begin where the message begins.
    if (!m_prefixCipher) m_prefixCipher = crypto::CreateCipherContext(m_keySet, 0);
    // Tested after the context is made, so a key set that cannot give a cipher fails even for an
    // empty prefix.
    if (size == 0) return true;
    char* bytes = reinterpret_cast<char*>(data);
    m_prefixCipher->DecryptBuffer(bytes, static_cast<std::uint32_t>(checked_size(size)), bytes);
    return true;
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("AesAlg failed to decrypt, keySet: %1", KeySetText(), e);
  }
}

std::uint64_t CAesAlg::EncryptInto(const io::block::buf_t& in, io::block::buf_t& out) {
  try {
    const int size = checked_size(in.GetDataSize());
    const auto needed = static_cast<std::uint64_t>(m_cipher->GetEncryptedSize(size));
    // Grows only when short, so a reused buffer keeps its storage. The output pointer is fetched
    // after this step, as resizing may replace the storage.
    if (out.GetCapacity() < needed) out.Resize(needed);
    const std::uint32_t written = m_cipher->EncryptBuffer(reinterpret_cast<const char*>(in.GetData()), size,
                                                          reinterpret_cast<char*>(out.GetData()));
    out.SetDataSize(written);
    return written;
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("AesAlg failed to encrypt buffer, keySet: %1", KeySetText(), e);
  }
}

std::uint64_t CAesAlg::DecryptInto(const io::block::buf_t& in, io::block::buf_t& out) {
  try {
    const int size = checked_size(in.GetDataSize());
    // Decryption never yields more bytes than it reads, so the input size is room enough.
    if (out.GetCapacity() < static_cast<std::uint64_t>(size)) out.Resize(static_cast<std::uint64_t>(size));
    const std::uint32_t written =
        m_cipher->DecryptBuffer(reinterpret_cast<const char*>(in.GetData()), static_cast<std::uint32_t>(size),
                                reinterpret_cast<char*>(out.GetData()));
    out.SetDataSize(written);
    return written;
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("AesAlg failed to decrypt buffer, keySet: %1", KeySetText(), e);
  }
}

CCrypterImpl::CCrypterImpl(std::shared_ptr<crypto::CKeySetId> target,
                           std::shared_ptr<crypto::CKeySetCollection> keySets, int padding)
    : m_target(std::move(target)), m_keySets(std::move(keySets)), m_padding(padding) {
  // Tests the member, since the parameter has already been moved from. A null target, by contrast,
  // is accepted and means plain output.
  if (!m_keySets) throw std::invalid_argument("ptrKeyCollection");
}

content_ref_t CCrypterImpl::CopyBuffer(const CContentBuf& content) {
  content_ref_t copy = io::block::AllocContentBuf(content.GetSize());
  // An empty buffer may have no data pointer, and memcpy requires valid pointers even for zero
  // bytes.
  if (content.GetSize() != 0) std::memcpy(copy->GetData(), content.GetData(), content.GetSize());
  return copy;
}

content_ref_t CCrypterImpl::Crypt(const std::shared_ptr<crypto::CKeySetId>& inputKeySet, const CContentBuf& content) {
  const bool plainInput = crypto::CKeySetId::IsNullPtr(inputKeySet);
  const bool plainOutput = crypto::CKeySetId::IsNullPtr(m_target);
  // These three tests must come before Equals: past them both identifiers name a key set, so both
  // can be dereferenced.
  if (plainInput && plainOutput) return CopyBuffer(content);
  if (plainInput) return EncryptContent(content);
  if (plainOutput) return DecryptContent(inputKeySet, content);
  // Already under the target key set, so the encrypted bytes are copied as they are. No key is
  // looked up, and this works even when the collection lacks the key set.
  if (inputKeySet->Equals(*m_target)) return CopyBuffer(content);
  // The named local keeps the intermediate plain buffer alive while it is encrypted.
  content_ref_t plain = DecryptContent(inputKeySet, content);
  return EncryptContent(plain.Get());
}

std::shared_ptr<ICrypterAlg> CCrypterImpl::GetAlgorithm(const std::shared_ptr<crypto::CKeySetId>& id) {
  if (!id) throw exc::runtime_exc_t("Cannot create crypto algorithm for zero keyset.");
  const auto found = m_algorithms.find(*id);
  if (found != m_algorithms.end()) return found->second;
  // If this throws, nothing is stored, so the next call for the same identifier tries again.
  std::shared_ptr<ICrypterAlg> algorithm = CreateAlgorithm(*id);
  m_algorithms.emplace(*id, algorithm);
  return algorithm;
}

std::shared_ptr<ICrypterAlg> CCrypterImpl::CreateAlgorithm(const crypto::CKeySetId& id) {
  const std::shared_ptr<crypto::CKeySet> keySet = m_keySets->GetById(id);
  // Refused before a cipher is built. As algorithms are made on first use, an unsupported key set
  // shows up at the first buffer that needs it, not when the crypter is constructed.
  if (keySet->GetAlgorithm() != crypto::enAes256Cbc)
    throw exc::runtime_exc_t("There is no encryption algorithm of the specified type: [%1]",
                             keySet->GetAlgorithmName());
  auto algorithm = std::make_shared<CAesAlg>();
  algorithm->Init(keySet, m_padding);
  return algorithm;
}

content_ref_t CCrypterImpl::EncryptContent(const CContentBuf& content) {
  try {
    // The lookup sits inside the try as well, so a missing or unsupported key set gets the same
    // trace line as a cipher error.
    return GetAlgorithm(m_target)->Encrypt(content);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to encrypt buffer.", e);
  }
}

bool CCrypterImpl::DecryptInPlace(const std::shared_ptr<crypto::CKeySetId>& inputKeySet, CContentBuf& content) {
  // Only encrypted input with a plain target can be handled in place. Otherwise false comes back
  // with the bytes untouched, and the caller has to take another route, such as Crypt.
  if (crypto::CKeySetId::IsNullPtr(inputKeySet) || !crypto::CKeySetId::IsNullPtr(m_target)) return false;
  try {
    return GetAlgorithm(inputKeySet)->DecryptInPlace(content);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to decrypt buffer.", e);
  }
}

std::optional<std::uint64_t> CCrypterImpl::DecryptBytesInPlace(const std::shared_ptr<crypto::CKeySetId>& inputKeySet,
                                                               std::uint8_t* bytes, std::uint64_t size) {
  // Nothing is distinct from a size of 0, which is a valid result: a 16-byte message made up only
  // of padding decrypts to no bytes.
  if (crypto::CKeySetId::IsNullPtr(inputKeySet) || !crypto::CKeySetId::IsNullPtr(m_target)) return std::nullopt;
  try {
    return GetAlgorithm(inputKeySet)->DecryptBytesInPlace(bytes, size);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to decrypt buffer.", e);
  }
}

bool CCrypterImpl::DecryptPrefixInPlace(const std::shared_ptr<crypto::CKeySetId>& inputKeySet, std::uint8_t* bytes,
                                        std::uint64_t size) {
  if (crypto::CKeySetId::IsNullPtr(inputKeySet) || !crypto::CKeySetId::IsNullPtr(m_target)) return false;
  try {
    return GetAlgorithm(inputKeySet)->DecryptPrefixInPlace(bytes, size);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to decrypt buffer.", e);
  }
}

content_ref_t CCrypterImpl::DecryptContent(const std::shared_ptr<crypto::CKeySetId>& id, const CContentBuf& content) {
  try {
    return GetAlgorithm(id)->Decrypt(content);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to decrypt buffer.", e);
  }
}

std::shared_ptr<io::ICrypter> CreateCrypter(const std::shared_ptr<crypto::CKeySetId>& target,
                                            const std::shared_ptr<crypto::CKeySetCollection>& keySets, int padding) {
  return std::make_shared<CCrypterImpl>(target, keySets, padding);
}

std::shared_ptr<io::ICrypter> CreateCrypter(const std::shared_ptr<crypto::CKeySetCollection>& keySets) {
  // With a null target the output is plain, so encrypted input is decrypted and plain input is
  // copied.
  return CreateCrypter(nullptr, keySets, 1);
}

std::shared_ptr<io::ICrypter> CreateCrypter(const std::shared_ptr<crypto::CKeySetId>& target) {
  crypto::CRuntimeKeyStore::keyset_list_t all;
  // The list is filled once, here; a key set added to the store afterwards needs a new crypter.
  CCommonLibCtx::Instance()->GetRuntimeKeyStore()->GetAll(all);
  return CreateCrypter(target, std::make_shared<crypto::CKeySetCollection>(std::move(all)), 1);
}

// The typed null selects the overload that takes a target; a bare nullptr would fit both
// one-argument overloads and be ambiguous.
std::shared_ptr<io::ICrypter> CreateCrypter() { return CreateCrypter(std::shared_ptr<crypto::CKeySetId>()); }

}  // namespace alglib::crypter
