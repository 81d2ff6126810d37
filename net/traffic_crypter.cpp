// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/traffic_crypter.h"

#include <algorithm>
#include <cstring>

#include "core/io/bounded_read.h"
#include "core/util/checked_cast.h"
#include "core/util/le_coding.h"
#include "crypto/cipher_context.h"
#include "crypto/crypto_factories.h"
#include "net/net_exceptions.h"

namespace alglib::crypter {

// Turns each write into one encrypted frame and turns incoming frames back into a byte stream.
// Writing goes through Encrypt, which returns the 4-byte length and the ciphertext in one buffer.
// Both reads go through ReadFrames, which steps through three states: reading the length, reading
// the body, handing out the plaintext. m_offset counts the progress within the current state, so
// each change of state sets it back to 0, and a read cut short resumes from it on the next call.
CTrafficCrypterImpl::CTrafficCrypterImpl(io::INonBlockingIoDev* device, const std::shared_ptr<crypto::CKeySet>& keySet)
    : m_device(device), m_cipher(crypto::CreateCipherContext(keySet, 1)) {}

std::shared_ptr<std::vector<io::byte_t>> CTrafficCrypterImpl::Encrypt(const io::byte_t* buffer, std::size_t size) {
  const int plainSize = util::checked_cast<int>(size);
  const std::int64_t length = m_cipher->GetEncryptedSize(plainSize);
  // Padding adds 1 to 16 bytes, so 20 bytes become 32, and 2147483647 would become 2147483648, one
  // above the limit.
  if (length > kMaxFrameLength)
    throw exc::runtime_exc_t("CTrafficCrypterImpl::Write: encrypted buffer size is out of range ('%1').",
                             util::to_str(length));
  auto frame = std::make_shared<std::vector<io::byte_t>>(kLengthSize + static_cast<std::size_t>(length));
  util::store_le(frame->data(), static_cast<std::uint32_t>(length));
  m_cipher->EncryptBuffer(reinterpret_cast<const char*>(buffer), plainSize,
                          reinterpret_cast<char*>(frame->data() + kLengthSize));
  return frame;
}

io::streamsize_t CTrafficCrypterImpl::Write(const io::byte_t* buffer, std::size_t size) {
  const auto frame = Encrypt(buffer, size);
  // A short write counts as a failure: the peer would take the next frame's bytes for the rest of
  // this one.
  if (m_device->Write(frame->data(), frame->size()) != static_cast<io::streamsize_t>(frame->size()))
    throw exc::runtime_exc_t("CTrafficCrypterImpl::Write failed.");
  // The caller counts plaintext: 20 bytes written return 20, though 36 went to the device.
  return static_cast<io::streamsize_t>(size);
}

io::streamsize_t CTrafficCrypterImpl::Read(io::byte_t* buffer, std::size_t size) {
  return ReadFrames(buffer, size, true);
}

bool CTrafficCrypterImpl::NonBlockingRead(io::byte_t* buffer, std::size_t size, io::streamsize_t& count) {
  count = ReadFrames(buffer, size, false);
  return count == static_cast<io::streamsize_t>(size);
}

bool CTrafficCrypterImpl::NonBlockingWrite(const io::byte_t*, std::size_t, io::streamsize_t&) {
  throw exc::CNotImplExc(
      "virtual bool alglib::crypter::CTrafficCrypterImpl::NonBlockingWrite(const byte_t*, size_t, std::streamsize&)");
}

io::streamsize_t CTrafficCrypterImpl::ReadFrames(io::byte_t* buffer, std::size_t size, bool blocking) {
  std::size_t handed = 0;
  try {
    while (handed < size) {
      // Plaintext left from an earlier call (kHandingOut) passes both checks and is copied before
      // the device is read again.
      if (m_state == kReadingLength && !FillLength(blocking)) break;
      if (m_state == kReadingBody) {
        if (!FillBody(blocking)) break;
        Decrypt();
      }
      const std::size_t copied = std::min<std::size_t>(size - handed, m_plain.size() - m_offset);
      if (copied != 0) std::memcpy(buffer + handed, m_plain.data() + m_offset, copied);
      handed += copied;
      m_offset += copied;
      // Also true at once for a frame with no plaintext, which is passed over without ending the
      // call.
      if (m_offset == m_plain.size()) {
        m_state = kReadingLength;
        m_offset = 0;
      }
    }
  } catch (const api::CCloseTCPConnection&) {
    // The bytes handed out are the caller's: the end shows again on the next call.
    if (blocking || handed == 0) throw;
  }
  return static_cast<io::streamsize_t>(handed);
}

bool CTrafficCrypterImpl::ReadDevice(io::byte_t* into, std::size_t wanted, bool blocking) {
  io::streamsize_t count = 0;
  bool more = true;
  if (blocking) {
    count = m_device->Read(into, wanted);
  } else {
    more = m_device->NonBlockingRead(into, wanted, count);
  }
  // Counted even when the call is about to end, so bytes that did arrive keep their place; the
  // clamp keeps m_offset within the buffer.
  if (count > 0) m_offset += static_cast<std::uint64_t>(std::min<io::streamsize_t>(count, wanted));
  return more && count > 0;
}

bool CTrafficCrypterImpl::FillLength(bool blocking) {
  while (m_offset < kLengthSize)
    if (!ReadDevice(m_length + m_offset, kLengthSize - m_offset, blocking)) return false;
  // A refused length leaves state and offset as they are, so the next call throws again without
  // reading the device.
  const auto length = util::load_le<std::uint32_t>(m_length);
  // Checked before it sizes anything: a frame holds whole cipher blocks, one at least.
  if (length == 0 || length % kBlockSize != 0 || length > kMaxFrameLength)
    throw exc::runtime_exc_t(
        "Encrypted traffic frame has an invalid length: [%1]. The length must be a positive multiple of 16 not "
        "above 2147483647.",
        util::to_str(length));
  m_frameLength = length;
  m_body.clear();
  m_offset = 0;
  m_state = kReadingBody;
  return true;
}

// After a failed Decrypt the body is still whole, so the loop is skipped and the decryption is
// tried again.
bool CTrafficCrypterImpl::FillBody(bool blocking) {
  while (m_offset < m_frameLength) {
    if (m_body.size() == m_offset)
      m_body.resize(static_cast<std::size_t>(io::next_read_step(m_offset, m_frameLength)));
    if (!ReadDevice(m_body.data() + m_offset, m_body.size() - m_offset, blocking)) return false;
  }
  return true;
}

void CTrafficCrypterImpl::Decrypt() {
  // A failure leaves the whole body in place, state unchanged.
  if (m_plain.size() < m_frameLength) m_plain.resize(m_frameLength);
  const std::uint32_t plainSize = m_cipher->DecryptBuffer(reinterpret_cast<const char*>(m_body.data()), m_frameLength,
                                                          reinterpret_cast<char*>(m_plain.data()));
  // Cuts off the padding and anything left of a longer earlier frame; ReadFrames takes this size
  // as the end of the plaintext.
  m_plain.resize(std::min<std::size_t>(plainSize, m_frameLength));
  m_offset = 0;
  m_state = kHandingOut;
}

}  // namespace alglib::crypter
