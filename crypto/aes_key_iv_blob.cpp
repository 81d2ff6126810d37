// SPDX-License-Identifier: GPL-3.0-or-later
#include "crypto/aes_key_iv_blob.h"

#include "core/exc/rethrow.h"
#include "core/io/bounded_read.h"
#include "core/io/mem_stream.h"

namespace crypto {

// Packs an AES key and IV into one byte block, unpacks them again, and answers the sizes of an
// algorithm code. ToBlob and FromBlob walk the same fields in the same order, so a change to one
// must be matched in the other. A null buffer counts as length zero and comes back from a round
// trip as an empty buffer, not as null.
CAesKeyIVBlob::CAesKeyIVBlob(sec_array_ptr_t key, sec_array_ptr_t iv) : m_key(std::move(key)), m_iv(std::move(iv)) {}

const char* CAesKeyIVBlob::GetKey() const { return m_key && !m_key->empty() ? m_key->data() : nullptr; }

const char* CAesKeyIVBlob::GetIv() const { return m_iv && !m_iv->empty() ? m_iv->data() : nullptr; }

sec_array_ptr_t CAesKeyIVBlob::ToBlob() const {
  io::mem_stream_tt<sec_array_t> out;
  const std::uint8_t reserved[kKeyLengthOffset] = {};
  out.WriteExact(reserved, sizeof(reserved));
  out.WriteValue(util::checked_cast<std::uint32_t>(GetKeySize()));
  out.WriteValue(util::checked_cast<std::uint32_t>(GetIvSize()));
  // A null buffer reports size 0, so this test also keeps the pointer from being dereferenced when
  // it is null.
  if (GetKeySize() != 0) out.WriteExact(m_key->data(), m_key->size());
  if (GetIvSize() != 0) out.WriteExact(m_iv->data(), m_iv->size());
  return out.get_buffer();
}

std::shared_ptr<CAesKeyIVBlob> CAesKeyIVBlob::FromBlob(const sec_array_ptr_t& blob) {
  const std::uint64_t size = blob ? blob->size() : 0;
  try {
    // A null blob is read as an empty stream, so it takes the same short-read path as a truncated
    // one.
    io::mem_stream_tt<sec_array_t> in(blob ? blob : std::make_shared<sec_array_t>());
    std::uint8_t reserved[kKeyLengthOffset];
    in.ReadExact(reserved, sizeof(reserved));
    const auto keyLength = in.ReadValue<std::uint32_t>();
    const auto ivLength = in.ReadValue<std::uint32_t>();
    auto read_run = [&in](std::uint32_t length) {
      auto run = std::make_shared<sec_array_t>();
      io::read_bounded(in, length, *run);
      return run;
    };
    // Two separate statements, because both reads advance the one stream and the key must come
    // first; the evaluation order of constructor arguments would not be guaranteed.
    sec_array_ptr_t key = read_run(keyLength);
    sec_array_ptr_t iv = read_run(ivLength);
    return std::make_shared<CAesKeyIVBlob>(std::move(key), std::move(iv));
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to deserialize AES key/IV blob, specified data size: '%1'.", size, e);
  }
}

std::string CAlgInfo::GetName() const { return m_algorithm == kAes256Cbc ? "AES 256 (CBC mode)" : "Unknown"; }

std::int32_t CAlgInfo::GetBlockSize() const { return m_algorithm == kAes256Cbc ? 16 : -1; }

std::int32_t CAlgInfo::GetIvSize() const { return m_algorithm == kAes256Cbc ? 16 : -1; }

std::int32_t CAlgInfo::GetKeySize() const { return m_algorithm == kAes256Cbc ? 32 : -1; }

std::int32_t CAlgInfo::GetAlignedSize(std::int32_t size, bool padded) const {
  const std::int32_t block = GetBlockSize();
  // With 16-byte blocks, size 20 gives 32 padded and 16 unpadded; size 32 gives 48 and 32.
  return padded ? block * (size / block + 1) : block * (size / block);
}

}  // namespace crypto
