// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>

#include "core/io/io_dev.h"
#include "core/util/bytes.h"

namespace crypto::openssl {
class CRsaPrivateKeyContext;
class CRsaPublicKeyContext;
}  // namespace crypto::openssl

namespace kolvavi {

// One RSA block of the 2048-bit key: the only size a data message may have.
inline constexpr std::uint32_t kSecuredChannelBlockSize = 256;
// Largest plaintext one block carries under OAEP with SHA-1.
inline constexpr std::uint32_t kSecuredChannelMaxPlaintext = 214;
// A Base64 DER public key of 2048 bits is about 400 characters; anything near
// this bound is not a key.
inline constexpr std::uint32_t kSecuredChannelMaxKeyText = 16 * 1024;

// Receiving end of a one-way channel for short confidential messages: makes a
// fresh key pair and sends its public key on construction, then decrypts what
// the writing end sends.
class secured_channel_reader_t {
 public:
  explicit secured_channel_reader_t(std::shared_ptr<io::io_dev_t> device);
  ~secured_channel_reader_t();
  secured_channel_reader_t(const secured_channel_reader_t&) = delete;
  secured_channel_reader_t& operator=(const secured_channel_reader_t&) = delete;

  void ReadMessage(util::sec_byte_vector_t& buffer);
  void DecryptMessage(const util::sec_byte_vector_t& ciphertext, util::sec_byte_vector_t& buffer);

 private:
  void Decrypt(const util::sec_byte_vector_t& ciphertext, util::sec_byte_vector_t& buffer);

  std::shared_ptr<io::io_dev_t> m_device;
  std::shared_ptr<crypto::openssl::CRsaPrivateKeyContext> m_key;
};

// Sending end: takes the public key the reading end sends, then encrypts each
// message into one RSA block.
class secured_channel_writer_t {
 public:
  explicit secured_channel_writer_t(std::shared_ptr<io::io_dev_t> device);
  ~secured_channel_writer_t();
  secured_channel_writer_t(const secured_channel_writer_t&) = delete;
  secured_channel_writer_t& operator=(const secured_channel_writer_t&) = delete;

  void WriteMessage(const void* data, std::uint64_t length);

 private:
  std::shared_ptr<io::io_dev_t> m_device;
  std::shared_ptr<crypto::openssl::CRsaPublicKeyContext> m_key;
};

}  // namespace kolvavi
