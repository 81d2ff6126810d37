// SPDX-License-Identifier: GPL-3.0-or-later
#include "crypto/win/cipher_context.h"

// clang-format off
#include "core/win/windows_api.h"
#include <wincrypt.h>
// clang-format on

#include <climits>
#include <cstring>

#include "core/exc/rethrow.h"
#include "core/util/format.h"
#include "crypto/aes_key_iv_blob.h"
#include "crypto/key.h"
#include "crypto/keyset.h"

namespace crypto::win {
namespace {

// The AES block size in bytes, which is the same for every key length.
constexpr std::uint32_t kBlock = 16;

// CryptoAPI counts in DWORD and the buffer forms in int: the largest piece
// leaves room for the padding block.
std::uint32_t CheckedSize(std::uint64_t size) {
  // The limit is 2147483647 - 32 = 2147483615. Rounded up by GetStreamBufferSize that gives
  // 2147483616, which still fits an int.
  if (size > static_cast<std::uint64_t>(INT_MAX) - 2 * kBlock)
    throw exc::runtime_exc_t("Buffer of %1 bytes is too large for the AES cipher.", util::to_str(size));
  return static_cast<std::uint32_t>(size);
}

FILETIME NowUtc() {
  SYSTEMTIME now{};
  GetSystemTime(&now);
  FILETIME time{};
  SystemTimeToFileTime(&now, &time);
  return time;
}

}  // namespace

// Creates a context with a provider but no key: whatever goes through GetKey fails until
// GenerateRandomKey or GenerateUserKey has succeeded.
CWinCipherContext::CWinCipherContext(bool padding)
    : m_padding(padding), m_algInfo(std::make_shared<CAlgInfo>(CAlgInfo::kAes256Cbc)) {
  try {
    m_provider = CreateProvider();
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Cipher context: failed to create Cryptographic Service Provider.", e);
  }
}

// Takes key, IV and algorithm from a stored key set and checks them all before CryptoAPI sees
// them. A failure at any step leaves no object, and the trace names the key set.
CWinCipherContext::CWinCipherContext(const std::shared_ptr<CKeySet>& keySet, bool padding) : m_padding(padding) {
  try {
    if (!keySet) throw CCryptoApiExc("KeySet is not initialized.", static_cast<std::int32_t>(GetLastError()));
    const key_ptr_t key = keySet->FindKeyByType(enAESIVKey);
    if (!key)
      throw CCryptoApiExc("KeySet does not contain AESIVKey entry.", static_cast<std::int32_t>(GetLastError()));
    const std::shared_ptr<CAesKeyIVBlob> blob = key->GetAesKeyIV();
    if (!blob || !blob->GetKeyBuffer())
      throw CCryptoApiExc("KeySet does not contain AESIVKey blob.", static_cast<std::int32_t>(GetLastError()));
    const std::uint32_t algorithm = keySet->GetAlgorithm();
    if (algorithm != CAlgInfo::kAes256Cbc)
      throw CCryptoApiExc("Failed to create Cipher context, unknown algorithm '%1'.", util::to_str(algorithm),
                          static_cast<std::int32_t>(algorithm));
    // Has to be set before the size check below, which compares the blob with this algorithm's key
    // and IV sizes.
    m_algInfo = std::make_shared<CAlgInfo>(algorithm);
    // The blob's own sizes come from a stored key set.
    const sec_array_ptr_t iv = blob->GetIvBuffer();
    // CryptSetKeyParam takes the IV as a bare pointer without a length, so a shorter array would
    // be read past its end.
    if (blob->GetKeySize() != static_cast<std::uint64_t>(m_algInfo->GetKeySize()) || !iv ||
        iv->size() != static_cast<std::uint64_t>(m_algInfo->GetIvSize()))
      throw exc::runtime_exc_t("KeySet's AES key of %1 bytes and IV of %2 bytes are not AES-256's 32 and 16.",
                               util::to_str(blob->GetKeySize()), util::to_str(blob->GetIvSize()));
    try {
      m_provider = CreateProvider();
    } catch (const std::exception& e) {
      exc::rethrow_with_msg("Cipher context: failed to create Cryptographic Service Provider.", e);
    }
    m_key = ImportKey(*blob->GetKeyBuffer(), *iv);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to initialize cipher context (Win). Keyset: '%1'.",
                            keySet ? keySet->ToString() : std::string("null"), e);
  }
}

CWinCipherContext::~CWinCipherContext() {
  // CryptoAPI wants key handles destroyed before their provider is released. Resetting them here
  // in that order makes it independent of the order in which the members are declared.
  m_key.reset();
  m_encryptKey.reset();
  m_decryptKey.reset();
  m_provider.reset();
}

const CProvider& CWinCipherContext::GetProvider() const {
  if (!m_provider) throw exc::runtime_exc_t("Cryptographic Service Provider is not initialized.");
  return *m_provider;
}

// m_key is set by the key set constructor or by a successful Generate call; before that this
// throws instead of handing out a null reference.
const CCryptoKey& CWinCipherContext::GetKey() const {
  if (!m_key) throw exc::runtime_exc_t("Crypto key is not initialized.");
  return *m_key;
}

const CAlgInfo& CWinCipherContext::GetInfo() const {
  if (!m_algInfo) throw exc::runtime_exc_t("Internal Info is not initialized.");
  return *m_algInfo;
}

crypto_key_ptr_t CWinCipherContext::DuplicateKey() const { return GetKey().Duplicate(); }

// Brings a new key into the state that later duplicates start from: the IV, CBC mode and, if
// wanted, padding. It must run before the key becomes m_key.
void CWinCipherContext::SetUpKey(CCryptoKey& key, const sec_array_t& iv) const {
  key.SetParam(kParamIv, iv.data());
  const DWORD mode = kModeCbc;
  key.SetParam(kParamMode, &mode);
  // Without padding nothing is set, and the buffer forms then leave out the final flag, so that
  // CryptoAPI does not append a padding block.
  if (m_padding) {
    const DWORD padding = kPaddingPkcs5;
    key.SetParam(kParamPadding, &padding);
  }
}

crypto_key_ptr_t CWinCipherContext::ImportKey(const sec_array_t& keyBytes, const sec_array_t& iv) const {
  // Called only for its check: a missing provider fails here with a clear message before the key
  // object is built on it.
  GetProvider();
  auto key = std::make_shared<CCryptoKey>(m_provider);
  key->Import(CPlainTextBlobAdapter(kAlgAes256, keyBytes));
  SetUpKey(*key, iv);
  return key;
}

// Padding adds at least one byte, so a full last block costs a further block: with padding 0 gives
// 16, 32 gives 48 and 33 gives 48. Without padding 32 stays 32. The product is formed in 64 bits,
// so it cannot overflow an int near the upper limit.
std::int64_t CWinCipherContext::GetEncryptedSize(int size) {
  const std::int32_t block = GetInfo().GetBlockSize();
  if (block <= 0) throw exc::runtime_exc_t("Failed to create Cipher context, unknown algorithm '%1'.",
                                           util::to_str(GetInfo().GetAlgorithm()));
  return static_cast<std::int64_t>(size / block + (m_padding ? 1 : 0)) * block;
}

std::shared_ptr<CAlgInfo> CWinCipherContext::GetAlgInfo() {
  // Called for its null check, so that the pointer returned below is never null.
  GetInfo();
  return m_algInfo;
}

// CryptEncrypt works in place, so the input is first moved to out, unless it is there already.
// roomSize is the space that out really has and must be at least size, or the memset length would
// wrap. For a final piece of 20 bytes with room for 32, bytes 20 to 31 are zeroed, the padding
// fills them and 32 is returned.
std::size_t CWinCipherContext::EncryptPiece(CCryptoKey& key, const char* in, std::size_t size, char* out, bool final,
                                            std::size_t roomSize) {
  const std::uint32_t length32 = CheckedSize(size);
  const auto room = static_cast<std::uint32_t>(roomSize);
  std::memset(out + length32, 0, room - length32);
  if (length32 != 0 && in != out) std::memmove(out, in, length32);
  // Goes in as the number of plain bytes and comes back as the number of encrypted ones.
  DWORD length = length32;
  if (!CryptEncrypt(static_cast<HCRYPTKEY>(key.GetHandle()), 0, final ? TRUE : FALSE, 0,
                    reinterpret_cast<BYTE*>(out), &length, room))
    throw CCryptoApiExc("Failed to call CryptEncrypt", static_cast<std::int32_t>(GetLastError()));
  return length;
}

// Decrypts in place too, so out needs room for the whole ciphertext although the result may be
// shorter: 32 bytes that hold 20 bytes of data and 12 of padding need 32 and return 20.
std::size_t CWinCipherContext::DecryptPiece(CCryptoKey& key, const char* in, std::size_t size, char* out,
                                            bool final) {
  const std::uint32_t length32 = CheckedSize(size);
  if (length32 != 0 && in != out) std::memmove(out, in, length32);
  DWORD length = length32;
  if (!CryptDecrypt(static_cast<HCRYPTKEY>(key.GetHandle()), 0, final ? TRUE : FALSE, 0,
                    reinterpret_cast<BYTE*>(out), &length))
    throw CCryptoApiExc("Failed to call CryptDecrypt", static_cast<std::int32_t>(GetLastError()));
  return length;
}

std::uint32_t CWinCipherContext::EncryptBuffer(const char* in, int size, char* out) {
  try {
    if (size < 0) throw exc::runtime_exc_t("Invalid buffer size '%1'.", util::to_str(size));
    // CryptEncrypt takes only whole blocks when the final flag is not set, which is the case
    // without padding.
    if (!m_padding && size % static_cast<int>(kBlock) != 0)
      throw exc::runtime_exc_t("Invalid buffer size '%1'. In the mode without padding size should be a multiple of '%2'",
                               util::to_str(size), util::to_str(kBlock));
    // Encryption moves a key's CBC state forward. Working on a duplicate leaves m_key at its IV,
    // so each buffer is encrypted on its own and can be decrypted without the ones before it.
    // Without padding there is no final call to reset the state, and a shared key would chain one
    // buffer to the next.
    const crypto_key_ptr_t key = GetKey().Duplicate();
    return static_cast<std::uint32_t>(EncryptPiece(*key, in, static_cast<std::size_t>(size), out, m_padding,
                                                   static_cast<std::size_t>(GetEncryptedSize(size))));
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to encrypt buffer using AES algorithm, buffer size '%1'.", util::to_str(size), e);
  }
}

std::uint32_t CWinCipherContext::DecryptBuffer(const char* in, std::uint32_t size, char* out) {
  try {
    // A partial tail block cannot be decrypted without padding; returning
    // it as if it were plain would hand out ciphertext as data.
    if (!m_padding && size % kBlock != 0)
      throw exc::runtime_exc_t("Invalid buffer size '%1'. In the mode without padding size should be a multiple of '%2'",
                               util::to_str(size), util::to_str(kBlock));
    // A duplicate again, so that decryption starts from the IV, as the encryption of the buffer
    // did.
    const crypto_key_ptr_t key = GetKey().Duplicate();
    return static_cast<std::uint32_t>(DecryptPiece(*key, in, size, out, m_padding));
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to decrypt raw data using AES algorithm, buffer size '%1'.", util::to_str(size), e);
  }
}

namespace {

// Sizes the output to the upper bound `room`, lets the call fill it and cuts it to the bytes
// written. Input and output have the same array type, so a secure input gives a secure output.
// Empty arrays are passed as null pointers.
template <class Array, class Call>
std::shared_ptr<Array> ThroughArray(const std::shared_ptr<Array>& in, std::uint64_t room, const Call& call) {
  if (!in) throw exc::runtime_exc_t("Input buffer is not specified.");
  auto out = std::make_shared<Array>(room);
  const std::uint32_t written = call(in->empty() ? nullptr : in->data(), out->empty() ? nullptr : out->data());
  out->resize(written);
  return out;
}

template <class Array>
std::shared_ptr<Array> EncryptArray(CWinCipherContext& context, const std::shared_ptr<Array>& in) {
  // Taken outside the try block so that the catch can report it. A null input counts as 0 here and
  // is refused in ThroughArray, inside the try, so that its error gets the trace as well.
  const std::uint64_t size = in ? in->size() : 0;
  try {
    // CheckedSize keeps the length below INT_MAX, so the cast cannot turn it negative.
    const int length = static_cast<int>(CheckedSize(size));
    return ThroughArray(in, static_cast<std::uint64_t>(context.GetEncryptedSize(length)),
                        [&](const char* from, char* to) { return context.EncryptBuffer(from, length, to); });
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to encrypt buffer using AES algorithm, buffer size '%1'.", util::to_str(size), e);
  }
}

// Decryption works in place in the output, which needs the input's size.
template <class Array>
std::shared_ptr<Array> DecryptArray(CWinCipherContext& context, const std::shared_ptr<Array>& in) {
  const std::uint64_t size = in ? in->size() : 0;
  try {
    const std::uint32_t length = CheckedSize(size);
    return ThroughArray(in, size, [&](const char* from, char* to) { return context.DecryptBuffer(from, length, to); });
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to decrypt buffer using AES algorithm, buffer size '%1'.", util::to_str(size), e);
  }
}

}  // namespace

sec_array_ptr_t CWinCipherContext::EncryptBuffer(const sec_array_ptr_t& in) { return EncryptArray(*this, in); }

byte_array_ptr_t CWinCipherContext::EncryptBuffer(const byte_array_ptr_t& in) { return EncryptArray(*this, in); }

sec_array_ptr_t CWinCipherContext::DecryptBuffer(const sec_array_ptr_t& in) { return DecryptArray(*this, in); }

byte_array_ptr_t CWinCipherContext::DecryptBuffer(const byte_array_ptr_t& in) { return DecryptArray(*this, in); }

// The room a caller must provide in out for a stream piece of this size. It is always more than
// size, so that a final padding block fits: 0 gives 16, 32 gives 48 and 33 gives 48.
std::size_t CWinCipherContext::GetStreamBufferSize(std::size_t size) { return kBlock + size - size % kBlock; }

// The stream gets its own copy of the key, set to the IV, and keeps its chaining state there
// between pieces. Starting again drops a stream under way. Encryption and decryption use separate
// keys, so one stream of each can run at the same time.
void CWinCipherContext::StartEncryption() {
  try {
    m_encryptKey = GetKey().Duplicate();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to start stream encryption using AES algorithm.", e);
  }
}

// Pieces must come in order, since each one continues the chain of the last, and in whole blocks,
// since the final flag is not set. EncryptPiece zeroes out up to GetStreamBufferSize, so even a
// piece of 32 bytes needs an out of 48.
std::size_t CWinCipherContext::EncryptStream(const char* in, std::size_t size, char* out) {
  try {
    if (!m_encryptKey) throw CCryptoApiExc("Encrypt stream key is not initialized.", 0);
    return EncryptPiece(*m_encryptKey, in, size, out, false, GetStreamBufferSize(CheckedSize(size)));
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to encrypt stream buffer using AES algorithm, buffer size '%1'.",
                            util::to_str(size), e);
  }
}

std::size_t CWinCipherContext::FinishEncryption(const char* in, std::size_t size, char* out) {
  // The key leaves the member before anything can fail, so the stream is over whatever happens,
  // and another piece needs StartEncryption first.
  const crypto_key_ptr_t key = std::move(m_encryptKey);
  m_encryptKey.reset();
  try {
    if (!key) throw CCryptoApiExc("Encrypt stream key is not initialized.", 0);
    // The final flag makes CryptoAPI pad the rest, so any size is accepted here; 0 bytes still
    // produce one block of padding.
    return EncryptPiece(*key, in, size, out, true, GetStreamBufferSize(CheckedSize(size)));
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to finalize stream encryption using AES algorithm, buffer size '%1'.",
                            util::to_str(size), e);
  }
}

// Restarts from the IV, so the first piece given must be the beginning of the encrypted stream.
void CWinCipherContext::StartDecryption() {
  try {
    m_decryptKey = GetKey().Duplicate();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to initialize stream decryption using AES algorithm.", e);
  }
}

// Takes whole blocks in stream order. Padding is checked and removed only with the final flag, so
// the caller must hold back the last block for FinishDecryption; passed here, its padding would
// come out as data.
std::size_t CWinCipherContext::DecryptStream(const char* in, std::size_t size, char* out) {
  try {
    if (!m_decryptKey) throw CCryptoApiExc("Decrypt stream key is not initialized.", 0);
    return DecryptPiece(*m_decryptKey, in, size, out, false);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to continue stream decryption using AES algorithm, buffer size '%1'.",
                            util::to_str(size), e);
  }
}

std::size_t CWinCipherContext::FinishDecryption(const char* in, std::size_t size, char* out) {
  // As in FinishEncryption, the stream ends here even when the last block turns out to be damaged.
  const crypto_key_ptr_t key = std::move(m_decryptKey);
  m_decryptKey.reset();
  try {
    if (!key) throw CCryptoApiExc("Decrypt stream key is not initialized.", 0);
    return DecryptPiece(*key, in, size, out, true);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to finalize stream decryption using AES algorithm.", e);
  }
}

// The identifier is computed from the key bytes alone, so the same key with another IV gets the
// same identifier. Key and IV are stored together in one AESIVKey entry. The key pointer is
// dereferenced and must not be null.
std::shared_ptr<CKeySet> CWinCipherContext::MakeKeySet(const sec_array_ptr_t& key, const sec_array_ptr_t& iv,
                                                       const std::wstring& text, std::uint32_t role) const {
  const sec_array_ptr_t blob = CAesKeyIVBlob(key, iv).ToBlob();
  auto aesKey = std::make_shared<CKey>(enAESIVKey, *blob);
  return std::make_shared<CKeySet>(CalcKeyId(*key), GetInfo().GetAlgorithm(), text, role, key_list_t{aesKey},
                                   repair_rec_list_t{}, NowUtc());
}

std::shared_ptr<CKeySet> CWinCipherContext::GenerateRandomKey(const std::wstring& text, std::uint32_t role) {
  try {
    // The new key is built apart and takes the context key's place only
    // once every step succeeded: a key left half set up (another IV, no
    // CBC) would encrypt data that no key set decrypts.
    GetProvider();
    auto key = std::make_shared<CCryptoKey>(m_provider);
    // The key is made inside the provider. Without the exportable flag the Export below would
    // fail, and no key set could be written for it.
    key->Generate(kAlgAes256, kExportable);
    const std::uint32_t ivSize = key->GetParamSize(kParamIv);
    if (ivSize != static_cast<std::uint32_t>(GetInfo().GetIvSize()))
      throw exc::runtime_exc_t("The system's AES key has an IV of %1 bytes, not %2.", util::to_str(ivSize),
                               util::to_str(GetInfo().GetIvSize()));
    // CryptGenKey leaves the IV at zero, so a random one is drawn and both set on the key and
    // stored in the key set; the two must agree or the data cannot be decrypted later.
    auto iv = std::make_shared<sec_array_t>(ivSize);
    GenRandom(GetProvider(), iv->data(), ivSize, "Can't generate random initialize vector.");
    SetUpKey(*key, *iv);
    const CPlainTextBlobAdapter exported;
    key->Export(exported);
    std::shared_ptr<CKeySet> keySet = MakeKeySet(exported.GetKeyBytes(), iv, text, role);
    // The move cannot throw, so the caller gets the key set exactly when the context uses its key.
    m_key = std::move(key);
    return keySet;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to generate random AES key.", e);
  }
}

// Derives key and IV from the password and salt, so the same pair gives the same key set
// identifier again. salt works both ways: a given one is used as it is, while a null or empty one
// is replaced by a random salt that the caller must keep to derive the key again.
std::shared_ptr<CKeySet> CWinCipherContext::GenerateUserKey(const sec_array_t& password, const std::wstring& text,
                                                            sec_array_ptr_t& salt) {
  try {
    if (!salt || salt->empty()) {
      // Filled before it is assigned, so a failing random generator leaves the caller's salt
      // untouched.
      auto fresh = std::make_shared<sec_array_t>(kSaltSize);
      GenRandom(GetProvider(), fresh->data(), kSaltSize, "Can't generate random salt.");
      salt = fresh;
    }
    const auto keySize = static_cast<std::size_t>(GetInfo().GetKeySize());
    const auto ivSize = static_cast<std::size_t>(GetInfo().GetIvSize());
    // One derivation supplies both values: of 32 + 16 = 48 bytes the first 32 become the key and
    // the last 16 the IV.
    const sec_array_ptr_t derived = DerivePkcs5Key(password, *salt, static_cast<std::uint32_t>(keySize + ivSize));
    auto key = std::make_shared<sec_array_t>(derived->begin(), derived->begin() + keySize);
    auto iv = std::make_shared<sec_array_t>(derived->begin() + keySize, derived->end());
    // As for a random key: the context key changes only when all went well.
    crypto_key_ptr_t imported = ImportKey(*key, *iv);
    std::shared_ptr<CKeySet> keySet = MakeKeySet(key, iv, text, enUserRole);
    m_key = std::move(imported);
    return keySet;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to generate user AES key.", e);
  }
}

// Factories.

std::shared_ptr<ICipherContext> CreateCipherContext() { return std::make_shared<CWinCipherContext>(true); }

// Any non-zero option turns padding on.
std::shared_ptr<ICipherContext> CreateCipherContext(const std::shared_ptr<CKeySet>& keySet, int option) {
  return std::make_shared<CWinCipherContext>(keySet, option != 0);
}

// Padding is on because FinishEncryption and FinishDecryption set the final flag in any case.
std::shared_ptr<IStreamChiperContext> CreateStreamCipherContext(const std::shared_ptr<CKeySet>& keySet) {
  return std::make_shared<CWinCipherContext>(keySet, true);
}

// The algorithm is only checked, since the context supports just this one. It comes without a key,
// so one of the Generate methods has to succeed before it can encrypt or decrypt.
std::shared_ptr<ICipherContext> CreateCipherContextForAlgorithm(std::uint32_t algorithm, int option) {
  if (algorithm != CAlgInfo::kAes256Cbc)
    throw CCryptoApiExc("Failed to create Cipher context, unknown algorithm '%1'.", util::to_str(algorithm),
                        static_cast<std::int32_t>(algorithm));
  return std::make_shared<CWinCipherContext>(option != 0);
}

}  // namespace crypto::win
