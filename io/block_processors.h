// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "io/block/compression_spec.h"
#include "io/block/content_buf.h"
#include "io/pool/pooled_buffer.h"

namespace crypto {
class CKeySetId;
}

// The three interfaces through which data blocks are encrypted, compressed
// and digested; the crypto and codec layers implement them. Content buffers
// carry no compression type: every call states the type of what it passes.
namespace io {

class ICrypter {
 public:
  virtual ~ICrypter() = default;
  // The key set that Crypt's output is in; null when the output is plain.
  virtual std::shared_ptr<crypto::CKeySetId> GetKeySetId() const = 0;
  // `inputKeySet` is null (or the null id) for plain input. Returns new
  // content, or the input's own when nothing is to be done.
  virtual block::content_ref_t Crypt(const std::shared_ptr<crypto::CKeySetId>& inputKeySet,
                                     const block::CContentBuf& content) = 0;
  // Decrypts the content to plain bytes in its own buffer when this crypter's output is plain
  // and it can; false, with the content untouched, otherwise (then Crypt converts). The caller
  // must be the only holder of the content's bytes: after a failure they are neither cipher nor
  // plain text.
  virtual bool DecryptInPlace(const std::shared_ptr<crypto::CKeySetId>& inputKeySet, block::CContentBuf& content) {
    return false;
  }
  // The same over bytes the caller owns alone: the plain size, or nothing (bytes untouched) when it
  // cannot; after a failure they are neither cipher nor plain text.
  virtual std::optional<std::uint64_t> DecryptBytesInPlace(const std::shared_ptr<crypto::CKeySetId>& inputKeySet,
                                                           std::uint8_t* bytes, std::uint64_t size) {
    return std::nullopt;
  }
  // The first `size` bytes of an encrypted message, a whole number of cipher blocks, decrypted where
  // they lie as decrypting the whole message gives them (its padding is not checked); false, bytes
  // untouched, when it cannot. After a failure they are neither cipher nor plain text.
  virtual bool DecryptPrefixInPlace(const std::shared_ptr<crypto::CKeySetId>& inputKeySet, std::uint8_t* bytes,
                                    std::uint64_t size) {
    return false;
  }
};

class ICompressor {
 public:
  virtual ~ICompressor() = default;
  // The type Convert produces; 0xFF decompresses.
  virtual std::uint8_t GetCompressionType() const = 0;
  virtual block::content_ref_t Convert(std::uint8_t contentType, const block::CContentBuf& content) = 0;
  // As Convert, writing into the target's buffer where its capacity suffices.
  virtual block::content_ref_t ConvertTo(std::uint8_t contentType, const block::CContentBuf& content,
                                         block::content_ref_t target) = 0;
  // Plain content as it is to be stored: converted to the type, or an empty reference when
  // the content stays plain because the type's codec would not make it smaller. Blocks of
  // either kind carry their type, so every reader takes both.
  virtual block::content_ref_t ConvertPlainForStore(const block::CContentBuf& content) {
    return Convert(block::kCompressionNone, content);
  }
};

class IDigestCalc {
 public:
  virtual ~IDigestCalc() = default;
  // The digest of the uncompressed bytes: content of type 0xFF is hashed as
  // it is, any other type is first converted by the calculator.
  virtual pool::pooled_buffer_t CalcDigest(std::uint8_t contentType, const block::CContentBuf& content) = 0;
};

}  // namespace io
