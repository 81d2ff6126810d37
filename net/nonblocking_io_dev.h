// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace io {

using byte_t = std::uint8_t;
using streamsize_t = std::int64_t;

// A byte device with blocking exact-count calls and calls that return at
// once: the socket wrapper and the traffic crypter, so that an encrypted
// stream and a plain socket are used alike. One thread at a time.
class INonBlockingIoDev {
 public:
  INonBlockingIoDev() = default;
  INonBlockingIoDev(const INonBlockingIoDev&) = delete;
  INonBlockingIoDev& operator=(const INonBlockingIoDev&) = delete;
  virtual ~INonBlockingIoDev() = default;

  virtual streamsize_t Read(byte_t* buffer, std::size_t size) = 0;
  virtual streamsize_t Write(const byte_t* buffer, std::size_t size) = 0;
  // True with the count when something moved; false when nothing could move now.
  virtual bool NonBlockingRead(byte_t* buffer, std::size_t size, streamsize_t& count) = 0;
  virtual bool NonBlockingWrite(const byte_t* buffer, std::size_t size, streamsize_t& count) = 0;
};

// Encrypts a byte stream into frames over a device and decrypts frames back.
class ITrafficCrypter : public INonBlockingIoDev {
 public:
  // One complete frame holding these bytes.
  virtual std::shared_ptr<std::vector<byte_t>> Encrypt(const byte_t* buffer, std::size_t size) = 0;
};

}  // namespace io
