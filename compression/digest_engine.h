// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace alglib::calc {

using digest_t = std::vector<std::uint8_t>;

// Computes one digest at a time from data fed in pieces. Finalize hands out
// the digest and leaves the engine ready for the next one, so an engine is
// made once and reused for every block. One thread at a time.
class digest_engine_t {
 public:
  digest_engine_t() = default;
  digest_engine_t(const digest_engine_t&) = delete;
  digest_engine_t& operator=(const digest_engine_t&) = delete;
  virtual ~digest_engine_t() = default;

  virtual std::uint32_t GetDigestSize() const = 0;
  virtual const char* GetName() const = 0;
  // Drops the data fed since the last digest.
  virtual void Reset() = 0;
  // The digest of the data fed since the last Reset or Finalize, in the
  // engine's own buffer: valid and unchanged until the next Finalize.
  virtual const digest_t& Finalize() = 0;
  virtual void Update(const void* data, std::uint32_t length) = 0;
};

// MD5 through the OpenSSL library.
class md5_digest_engine_t : public digest_engine_t {
 public:
  md5_digest_engine_t();
  ~md5_digest_engine_t() override;

  std::uint32_t GetDigestSize() const override { return 16; }
  const char* GetName() const override { return "md5"; }
  void Reset() override;
  const digest_t& Finalize() override;
  void Update(const void* data, std::uint32_t length) override;

 private:
  struct openssl_t;
  std::unique_ptr<openssl_t> m_openssl;
  digest_t m_digest;
};

// SHA-256 of FIPS 180-4, computed here without any library. Whole blocks
// are processed straight from the caller's bytes; only an incomplete block
// is buffered. Allocates nothing after construction and cannot fail.
class sha256_digest_engine_t : public digest_engine_t {
 public:
  sha256_digest_engine_t();

  std::uint32_t GetDigestSize() const override { return 32; }
  const char* GetName() const override { return "sha256"; }
  void Reset() override;
  const digest_t& Finalize() override;
  void Update(const void* data, std::uint32_t length) override;

 private:
  void ProcessBlocks(const std::uint8_t* data, std::uint64_t count);

  digest_t m_digest;
  // Message bytes consumed in whole blocks.
  std::uint64_t m_consumed = 0;
  std::uint32_t m_pending = 0;
  // The second block serves only the final padding.
  std::uint8_t m_block[2 * 64] = {};
  std::uint32_t m_hash[8] = {};
};

// "md5" or "sha256", compared without regard to case; the caller owns the
// engine. Other names fail.
digest_engine_t* CreateDigestEngine(const std::string& name);
bool IsDigestEngineSupported(const std::string& name);
// MD5 of the bytes in a new 16-byte vector.
digest_t CalcMd5Digest(const void* data, std::uint64_t length);

}  // namespace alglib::calc
