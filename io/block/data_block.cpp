// SPDX-License-Identifier: GPL-3.0-or-later
#include "io/block/data_block.h"

#include <cstring>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/io/bounded_read.h"
#include "io/block_processors.h"
#include "io/pool/pools_mngr.h"

namespace io::block {

namespace {

// Keeps a block's content together with its compression code, digest and key-set id, and
// compresses, crypts, digests, clones and serializes it. Content is either held, which m_loaded
// marks, or fetched from the block's source by Load when first needed; until then compression and
// size are asked of the source. A converter's new buffer replaces the old one only after the
// conversion succeeded. Changing the compression has to come before encryption, since an encrypted
// block refuses it. This helper reports a block that has neither content nor source.
[[noreturn]] void throw_no_source(const char* operation) {
  throw exc::runtime_exc_t("There is no source file extent in %1", std::string(detail::kDataBlockOperationScope) + operation);
}

// The digest bytes of a block (a buffer even when there are none).
digest_ref_t read_digest(binary_stream_tt& stream, std::uint64_t size) {
  digest_ref_t digest;
  // Attaches an empty vector, so a stored digest of length 0 stays distinct from no digest; the
  // two have different serialized sizes.
  digest.resize(0);
  read_bounded(stream, size, [&digest](std::uint64_t n) {
    // Growing can move the vector's bytes, so the pointer is fetched anew after the resize.
    digest.get()->resize(static_cast<std::size_t>(n));
    return digest.data();
  });
  return digest;
}

}  // namespace

// Describes where stored bytes lie without being able to read them: a block built on this source
// can report its extent and compression, but Load on it throws.
CSyntheticDataBlockSource::CSyntheticDataBlockSource(std::shared_ptr<IBlockSourcePath> storagePath,
                                                     std::uint8_t compression, std::uint64_t dataOffset,
                                                     std::uint64_t storedLength, std::uint64_t readLength)
    : m_extent(std::make_shared<SDataBlockSource>()), m_compression(compression) {
  m_extent->storagePath = std::move(storagePath);
  m_extent->dataOffset = dataOffset;
  m_extent->storedLength = storedLength;
  m_extent->readLength = readLength;
}

content_ref_t CSyntheticDataBlockSource::LoadContent() {
  throw exc::runtime_exc_t(
      "Attempt to load block content from synthetic block source. Data offset: %1, length: %2, stg path: %3",
      m_extent->dataOffset, m_extent->storedLength,
      m_extent->storagePath ? m_extent->storagePath->ToString() : std::string());
}

// The lock object is made here and left alone by Init and Reset, so it stays the same when the
// record is filled again.
CDataBlock::CDataBlock(std::uint64_t dataSize, std::uint8_t compression, const content_ref_t& content,
                       const digest_ref_t& digest, const keyset_id_ptr_t& keySetId)
    : m_lock(std::make_shared<block_lock_t>()) {
  Init(dataSize, compression, content, digest, keySetId);
}

data_block_ref_t CDataBlock::Create(std::uint64_t dataSize, std::uint8_t compression, const content_ref_t& content,
                                    const digest_ref_t& digest, const keyset_id_ptr_t& keySetId) {
  return pool::CPoolsMngr::InstanceShared()->GetDataBlockPool()->Take(dataSize, compression, content, digest, keySetId);
}

data_block_ref_t CDataBlock::CreateWithSource(std::uint64_t dataSize, const std::shared_ptr<IDataBlockSource>& source,
                                              const digest_ref_t& digest, const keyset_id_ptr_t& keySetId) {
  // The empty content reference leaves the block not loaded, so the compression passed here is
  // ignored and the source's own counts.
  data_block_ref_t block = Create(dataSize, kCompressionNone, content_ref_t(), digest, keySetId);
  // Must follow Create, because Init begins with a Reset that clears the source.
  block->m_source = source;
  return block;
}

void CDataBlock::Init(std::uint64_t dataSize, std::uint8_t compression, const content_ref_t& content,
                      const digest_ref_t& digest, const keyset_id_ptr_t& keySetId) {
  // Drops what an earlier use left behind, including the source, which is not set below.
  Reset();
  m_dataSize = dataSize;
  if (content.GetPtr() != nullptr) {
    m_loaded = true;
    m_compression = compression;
    m_content = content;
  }
  m_digest = digest;
  m_keySetId = keySetId;
}

void CDataBlock::Reset() {
  m_digest.Release();
  m_keySetId.reset();
  m_content.Release();
  m_source.reset();
  m_loaded = false;
  m_compression = kCompressionNone;
  m_dataSize = 0;
}

void CDataBlock::ReleaseContent() {
  // Without a source the bytes could not be fetched again, so the content is kept.
  if (!m_source) return;
  m_content.Release();
  m_loaded = false;
  m_compression = 0xFF;
}

const pool::byte_vector_t& CDataBlock::GetDigest() const {
  if (m_digest.IsEmpty()) throw exc::runtime_exc_t("There is no digest value associated with data-block.");
  return *m_digest;
}

const crypto::CKeySetId& CDataBlock::GetKeySetId() const {
  if (!m_keySetId) throw exc::runtime_exc_t("There is no key-set ID associated with data-block.");
  return *m_keySetId;
}

std::shared_ptr<IDataBlockSource> CDataBlock::GetSource() const {
  if (!m_source) throw exc::runtime_exc_t("Data block has no content source");
  return m_source;
}

std::shared_ptr<SDataBlockSource> CDataBlock::GetSyntheticExtent() const {
  try {
    if (!m_source) throw exc::runtime_exc_t("Data block is not synthetic");
    return m_source->GetExtent();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to retrieve synthetic extent source for data block", e);
  }
}

std::uint8_t CDataBlock::GetCompressionImpl() const {
  // Held content goes by its own code, which may differ from the source's after Compress.
  if (m_loaded) return m_compression;
  if (m_source) return m_source->GetCompression();
  throw_no_source("GetCompressionImpl");
}

std::uint64_t CDataBlock::GetCompressedDataSize() const {
  if (m_loaded) return m_content ? m_content->GetSize() : 0;
  if (m_source) return m_source->GetCompressedDataSize();
  throw_no_source("GetCompressedDataSize");
}

CContentBuf* CDataBlock::GetContentBuf() {
  Load();
  return m_content.GetPtr();
}

content_ref_t CDataBlock::GetContentRef() {
  Load();
  return m_content;
}

// Looks only at content already held and does not load it. A block not loaded yet gives false
// here, whereas CheckContentCapacity lets it pass.
bool CDataBlock::HasContentCapacity(std::uint64_t size) const {
  const CContentBuf* content = m_content.GetPtr();
  return content != nullptr && content->HasCapacity(size);
}

void CDataBlock::CheckContentCapacity(std::uint64_t size) const {
  if (const CContentBuf* content = m_content.GetPtr()) content->CheckCapacity(size);
}

void CDataBlock::Load() {
  if (m_loaded) return;
  if (!m_source) throw_no_source("Load");
  // Both calls to the source finish before a field changes, so after a throw the block is still
  // not loaded and Load can be tried again.
  content_ref_t content = m_source->LoadContent();
  const std::uint8_t compression = m_source->GetCompression();
  m_loaded = true;
  m_compression = compression;
  m_content = std::move(content);
}

bool CDataBlock::IsCryptRequired(const crypto_policy_t& policy) const {
  try {
    switch (policy.GetType()) {
      case crypto_policy_t::enNoCryptoProcessing:
        return false;
      case crypto_policy_t::enDecrypt:
        return IsEncrypted();
      case crypto_policy_t::enCrypt:
        // Content encrypted under a different key set needs work too. The order of the tests
        // matters: the block's key-set id is dereferenced only once the block is known to be
        // encrypted.
        return !IsEncrypted() || !policy.GetKeySetId().Equals(*m_keySetId);
    }
    return false;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to check whether crypto processing is required for data block", e);
  }
}

void CDataBlock::Compress(ICompressor& compressor) {
  try {
    const std::uint8_t current = GetCompressionImpl();
    const std::uint8_t target = compressor.GetCompressionType();
    // Comes before the encryption check, so an encrypted block that already has the target
    // compression passes, and nothing is loaded.
    if (target == current) return;
    if (IsEncrypted()) throw exc::runtime_exc_t("Attempted to compress encrypted data-block.");
    Load();
    content_ref_t converted = compressor.Convert(current, m_content.Get());
    m_loaded = true;
    m_compression = target;
    m_content = std::move(converted);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to compress data block", e);
  }
}

// Decrypts in place only if nobody else can see the bytes, which takes two counts. The first
// covers references to the buffer record; the second covers holders of the storage itself, such as
// a reader from CreateReader, which does not count as a reference to the record. If either is
// shared, the result goes to a new buffer and other holders keep the old bytes.
void CDataBlock::Crypt(ICrypter& crypter) {
  try {
    Load();
    const keyset_id_ptr_t input = m_keySetId;
    // Bytes no one else holds are decrypted where they lie: no second buffer per block.
    if (!m_content.IsEmpty() && m_content.UseCount() == 1 && m_content->GetStorage().use_count() == 1 &&
        crypter.DecryptInPlace(input, *m_content)) {
      m_loaded = true;
      m_keySetId = crypter.GetKeySetId();
      return;
    }
    // Also reached when DecryptInPlace declined, so in that case it must have left the bytes
    // unchanged: they are the input here.
    content_ref_t converted = crypter.Crypt(input, m_content.Get());
    // Fetched before the fields change, so a failure cannot leave new content beside the old
    // key-set id.
    keyset_id_ptr_t output = crypter.GetKeySetId();
    m_loaded = true;
    m_content = std::move(converted);
    m_keySetId = std::move(output);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to crypt data block", e);
  }
}

void CDataBlock::CalcDigest(IDigestCalc& calculator, ICrypter* crypter) {
  Load();
  // Another reference to the same bytes, not a copy; it is replaced below if the block is
  // encrypted.
  content_ref_t plain = m_content;
  if (IsEncrypted()) {
    if (crypter == nullptr) throw exc::runtime_exc_t("Attempted to calc digest of encrypted data-block.");
    // The decrypted copy belongs to this call; the block stays encrypted.
    plain = crypter->Crypt(m_keySetId, m_content.Get());
  }
  // Decryption leaves the bytes compressed as they were, so the block's code still describes them.
  digest_ref_t digest = calculator.CalcDigest(GetCompressionImpl(), plain.Get());
  // When the calculator hands back the very buffer the block already holds, there is nothing to
  // replace.
  if (digest.get() != m_digest.get()) m_digest = std::move(digest);
}

data_block_ref_t CDataBlock::Clone(IDigestCalc* calculator, ICompressor* compressor) {
  std::uint8_t code = GetCompressionImpl();
  // Empty for a block that is not loaded. Unless a conversion fills it, it stays empty and the
  // clone gets the source instead.
  content_ref_t content = m_content;
  if (compressor != nullptr && compressor->GetCompressionType() != code) {
    if (IsEncrypted()) throw exc::runtime_exc_t("CDataBlock::Clone: unable to change compression: block is encrypted.");
    Load();
    if (code == kCompressionNone) {
      content_ref_t converted = compressor->ConvertPlainForStore(m_content.Get());
      // An empty result means that the plain bytes are to be kept; the code then stays
      // kCompressionNone, so that content and code still agree.
      if (!converted.IsEmpty()) {
        content = std::move(converted);
        code = compressor->GetCompressionType();
      } else {
        // Fetched again because the copy taken at the top may predate Load and be empty.
        content = m_content;
      }
    } else {
      content = compressor->Convert(code, m_content.Get());
      code = compressor->GetCompressionType();
    }
  }
  digest_ref_t digest = m_digest;
  // A digest already present is carried over even if the compression changed.
  if (!HasDigest() && calculator != nullptr) {
    if (IsEncrypted()) throw exc::runtime_exc_t("CDataBlock::Clone: unable to to calc digests: block is encrypted.");
    // Prefers the clone's bytes when they are plain, as after a conversion from Zlib to none. If a
    // plain block was just compressed to Lz4, the digest is instead taken from the original's
    // content with the original's code.
    if (content && code == kCompressionNone) {
      digest = calculator->CalcDigest(kCompressionNone, content.Get());
    } else {
      Load();
      digest = calculator->CalcDigest(GetCompressionImpl(), m_content.Get());
    }
  }
  // Content is still empty here if just the digest step called Load, so such a clone keeps the
  // source and loads for itself. A clone made with content gets no source, and ReleaseContent then
  // leaves it alone.
  if (content) return Create(m_dataSize, code, content, digest, m_keySetId);
  if (!m_source) throw_no_source("Clone");
  return CreateWithSource(m_dataSize, m_source, digest, m_keySetId);
}

void CDataBlock::Serialize(binary_stream_tt& stream) {
  stream.WriteValue(util::checked_cast<std::uint32_t>(m_dataSize));
  // The code is widened with its sign: 0xFF is written as -1, four FF bytes, and 7 as 7.
  // Deserialize keeps the low byte, which restores both.
  stream.WriteValue(static_cast<std::int32_t>(static_cast<std::int8_t>(GetCompressionImpl())));
  stream.WriteValue(static_cast<std::uint32_t>(HasDigest() ? 1 : 0));
  if (HasDigest()) {
    const pool::byte_vector_t& digest = *m_digest;
    stream.WriteValue(util::checked_cast<std::uint32_t>(digest.size()));
    if (!digest.empty()) stream.WriteExact(digest.data(), digest.size());
  }
  stream.WriteValue(static_cast<std::uint32_t>(m_keySetId ? 1 : 0));
  if (m_keySetId) m_keySetId->Serialize(stream);
  Load();
  m_content.Get().Serialize(stream);
}

data_block_ref_t CDataBlock::Deserialize(binary_stream_tt& stream) {
  try {
    const auto dataSize = stream.ReadValue<std::uint32_t>();
    const auto compression = static_cast<std::uint8_t>(stream.ReadValue<std::uint32_t>() & 0xFF);
    digest_ref_t digest;
    // The flag is read first and the length only if it is set, matching the order in Serialize.
    if (stream.ReadValue<std::uint32_t>() != 0) digest = read_digest(stream, stream.ReadValue<std::uint32_t>());
    keyset_id_ptr_t keySetId;
    if (stream.ReadValue<std::uint32_t>() != 0) keySetId = crypto::CKeySetId::Deserialize(stream);
    // Even zero bytes of content give a real buffer here, so Init marks the block as loaded and
    // accepts the compression code.
    content_ref_t content = CContentBuf::Deserialize(stream);
    return Create(dataSize, compression, content, digest, keySetId);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to unserialize data block.", e);
  }
}

std::uint64_t CDataBlock::GetSerializedSize() {
  // The content size is known for certain only once the bytes are held, so asking for the size can
  // trigger a read from the source, and its failures pass on.
  Load();
  return CalcSerializedSize(m_digest, m_keySetId, m_content.Get().GetSize());
}

std::uint64_t CDataBlock::CalcSerializedSize(std::uint64_t digestLength, std::uint64_t keySetPartSize,
                                             std::uint64_t contentSize) {
  // The 16 bytes are four u32 fields: data size, compression, digest flag and key-set flag. A
  // 32-byte digest, no key set and 1000 content bytes give 16 + 36 + 0 + 1004 = 1056. A digest
  // length of 0 counts as no digest in this overload.
  return 16 + (digestLength >= 1 ? 4 + digestLength : 0) + keySetPartSize + CContentBuf::GetSerializedSize(contentSize);
}

std::uint64_t CDataBlock::CalcSerializedSize(const digest_ref_t& digest, const keyset_id_ptr_t& keySetId,
                                             std::uint64_t contentSize) {
  // An attached empty digest still writes its length field.
  const std::uint64_t digestPart = digest.IsEmpty() ? 0 : 4 + digest.size();
  return 16 + digestPart + (keySetId ? crypto::CKeySetId::GetSerializedSize() : 0) +
         CContentBuf::GetSerializedSize(contentSize);
}

}  // namespace io::block
