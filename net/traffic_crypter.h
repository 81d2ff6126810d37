// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "net/nonblocking_io_dev.h"

namespace crypto {
class CKeySet;
class ICipherContext;
}  // namespace crypto

namespace alglib::crypter {

// Encrypted traffic over a plain device (in practice a connected socket).
// Every Write becomes one frame; reads take frames off the device, decrypt
// them and hand the bytes out in whatever slices the reader asks for.
//
// Frame, little-endian:
//   u32 L   length of the ciphertext: a multiple of 16, 16 at least, 2^31 - 1 at most
//   L bytes AES-256-CBC with PKCS#7 padding of the written bytes under the
//           key set's key and IV, started afresh for every frame
//
// A frame's length is checked before anything is sized by it, and its body
// buffer grows only as its bytes arrive (in the steps of io::read_bounded),
// so a peer that lies about a length costs no more memory than it sends. The receive state survives
// between calls: a frame may take several reads and a read several frames.
// The device is not owned (the socket owns this object). One thread at a time.
class CTrafficCrypterImpl : public io::ITrafficCrypter {
 public:
  static constexpr std::size_t kLengthSize = 4;
  static constexpr std::uint32_t kBlockSize = 16;
  static constexpr std::uint32_t kMaxFrameLength = 0x7FFFFFFF;

  CTrafficCrypterImpl(io::INonBlockingIoDev* device, const std::shared_ptr<crypto::CKeySet>& keySet);

  // Hands out exactly `size` bytes, reading frames with the device's Read.
  io::streamsize_t Read(io::byte_t* buffer, std::size_t size) override;
  // One frame written with one device Write; returns `size`.
  io::streamsize_t Write(const io::byte_t* buffer, std::size_t size) override;
  // As Read with the device's NonBlockingRead: `count` is what was handed
  // out, true only when it is `size`. The peer's orderly end after some
  // bytes were handed out ends the call with them; the next call reports it.
  bool NonBlockingRead(io::byte_t* buffer, std::size_t size, io::streamsize_t& count) override;
  // Not supported: write the frame of Encrypt to the device instead.
  bool NonBlockingWrite(const io::byte_t* buffer, std::size_t size, io::streamsize_t& count) override;
  std::shared_ptr<std::vector<io::byte_t>> Encrypt(const io::byte_t* buffer, std::size_t size) override;

  io::INonBlockingIoDev* GetDevice() const { return m_device; }
  // True while a frame has been started and has not fully arrived: an end
  // of the stream now would cut it.
  bool HasPartialFrame() const { return m_state == kReadingBody || (m_state == kReadingLength && m_offset != 0); }

 private:
  enum state_t : std::int32_t { kReadingLength = 0, kReadingBody = 1, kHandingOut = 2 };

  io::streamsize_t ReadFrames(io::byte_t* buffer, std::size_t size, bool blocking);
  // One device read into `into`; false when the call must end.
  bool ReadDevice(io::byte_t* into, std::size_t wanted, bool blocking);
  bool FillLength(bool blocking);
  bool FillBody(bool blocking);
  void Decrypt();

  io::INonBlockingIoDev* const m_device;
  std::shared_ptr<crypto::ICipherContext> m_cipher;
  std::int32_t m_state = kReadingLength;
  // Bytes filled (length, body) or handed out (plaintext) of the current frame.
  std::uint64_t m_offset = 0;
  std::uint32_t m_frameLength = 0;
  io::byte_t m_length[kLengthSize] = {};
  std::vector<io::byte_t> m_body;
  std::vector<io::byte_t> m_plain;
};

}  // namespace alglib::crypter
