// SPDX-License-Identifier: GPL-3.0-or-later
#include "vsphere/vim/secured_channel.h"

#include <algorithm>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/io/binary_stream.h"
#include "core/io/filetime.h"
#include "core/util/base64.h"
#include "core/util/checked_cast.h"
#include "core/util/format.h"
#include "crypto/cipher_context.h"
#include "crypto/openssl/rsa_context.h"
#include "crypto/sec_buffer.h"

namespace kolvavi {

namespace {

constexpr int kKeyBits = 2048;
constexpr std::uint32_t kKeySetRole = 4;
const wchar_t* const kKeyName = L"TEMP";

[[noreturn]] void throw_short_message(std::uint64_t received, std::uint64_t expected) {
  throw exc::runtime_exc_t(util::str_format("Failed to read [%1 bytes] message: only %2 bytes were read",
                                            util::to_str(expected), util::to_str(received)));
}

// Reads one length-prefixed message of at most `limit` bytes; a length above
// it fails before a byte of the body is read.
void read_message(io::io_dev_t& device, std::uint32_t limit, const char* what, util::sec_byte_vector_t& body) {
  std::uint32_t length = 0;
  const std::uint64_t got = device.Read(&length, sizeof(length));
  if (got != sizeof(length)) {
    throw exc::runtime_exc_t(
        util::str_format("Failed to read 4-byte message header: only [%1] bytes were read", util::to_str(got)));
  }
  if (length > limit) {
    throw exc::runtime_exc_t(util::str_format("The %1 on the secured channel has [%2] bytes, more than [%3].", what,
                                              util::to_str(length), util::to_str(limit)));
  }
  io::read_bounded(device, length, body, &throw_short_message);
}

void write_message(io::io_dev_t& device, const void* data, std::uint64_t length) {
  const auto count = util::checked_cast<std::uint32_t>(length);
  io::write_exact(device, &count, sizeof(count));
  if (count != 0) io::write_exact(device, data, count);
}

}  // namespace

secured_channel_reader_t::secured_channel_reader_t(std::shared_ptr<io::io_dev_t> device) : m_device(std::move(device)) {
  try {
    m_key =
        std::make_shared<crypto::openssl::CRsaPrivateKeyContext>(kKeyBits, crypto::enRsaOaep, crypto::enRsaReversed);
    m_key->GenerateKeys(kKeyName, kKeySetRole);
    const crypto::sec_array_ptr_t der = m_key->GetPublicKeyBuffer(crypto::enRsaDer);
    util::sec_byte_vector_t text;
    util::base64_encode(der->data(), der->size(), text, 72, "\n", true);
    write_message(*m_device, text.data(), text.size());
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Cannot send public key to writer.", e);
  }
}

secured_channel_reader_t::~secured_channel_reader_t() = default;

void secured_channel_reader_t::ReadMessage(util::sec_byte_vector_t& buffer) {
  try {
    util::sec_byte_vector_t ciphertext;
    read_message(*m_device, kSecuredChannelBlockSize, "data message", ciphertext);
    Decrypt(ciphertext, buffer);
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to retrieve data from the secured channel.", e);
  }
}

void secured_channel_reader_t::DecryptMessage(const util::sec_byte_vector_t& ciphertext,
                                              util::sec_byte_vector_t& buffer) {
  try {
    Decrypt(ciphertext, buffer);
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to retrieve data from the secured channel.", e);
  }
}

void secured_channel_reader_t::Decrypt(const util::sec_byte_vector_t& ciphertext, util::sec_byte_vector_t& buffer) {
  // One block only: a longer text was never written by a writing end.
  if (ciphertext.size() != kSecuredChannelBlockSize) {
    throw exc::runtime_exc_t(util::str_format("A data message on the secured channel has [%1] bytes, not [%2].",
                                              util::to_str(ciphertext.size()), util::to_str(kSecuredChannelBlockSize)));
  }
  const auto size = util::checked_cast<std::int32_t>(ciphertext.size());
  buffer.assign(kSecuredChannelBlockSize * (ciphertext.size() / kSecuredChannelBlockSize + 1), 0);
  // The key context turns the least-significant-first bytes around itself.
  const std::int32_t length = m_key->PrivateDecrypt(ciphertext.data(), size, buffer.data());
  buffer.resize(static_cast<std::size_t>(std::max(length, 0)));
}

secured_channel_writer_t::secured_channel_writer_t(std::shared_ptr<io::io_dev_t> device) : m_device(std::move(device)) {
  try {
    m_key = std::make_shared<crypto::openssl::CRsaPublicKeyContext>(crypto::enRsaOaep, crypto::enRsaReversed);
    util::sec_byte_vector_t text;
    read_message(*m_device, kSecuredChannelMaxKeyText, "public key", text);
    util::sec_byte_vector_t der;
    util::base64_decode(reinterpret_cast<const char*>(text.data()), text.size(), der);
    crypto::sec_array_t key(reinterpret_cast<const char*>(der.data()),
                            reinterpret_cast<const char*>(der.data()) + der.size());
    m_key->ImportPublicKeyDer(key, kKeyName, util::filetime_now());
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to retrieve public key from secured channel", e);
  }
}

secured_channel_writer_t::~secured_channel_writer_t() = default;

void secured_channel_writer_t::WriteMessage(const void* data, std::uint64_t length) {
  try {
    const auto size = util::checked_cast<std::int32_t>(length);
    util::sec_byte_vector_t buffer(kSecuredChannelBlockSize * (length / kSecuredChannelBlockSize + 1), 0);
    const std::uint32_t written = m_key->PublicEncrypt(data, size, buffer.data());
    if (written > buffer.size()) throw exc::runtime_exc_t("RSA encryption overran its buffer.");
    write_message(*m_device, buffer.data(), written);
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Cannot write data to the secured channel.", e);
  }
}

}  // namespace kolvavi
