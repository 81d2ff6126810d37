// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/exc/exceptions.h"
#include "crypto/sec_buffer.h"

#ifndef _WIN32
// OpenSSL's types, declared here so that this header stays free of
// OpenSSL's own.
struct bio_st;
struct bignum_st;
struct bignum_ctx;
#endif

namespace crypto::openssl {

// A failed OpenSSL call. Kept as its own type up to the front end, which
// reports it as a wrong password, so layers add lines but never replace it.
class COpenSslExc : public exc::runtime_exc_t {
 public:
  using exc::runtime_exc_t::runtime_exc_t;
  std::shared_ptr<exc::exc_base_t> clone() const override;
  [[noreturn]] void rethrow() const override;
};

// The process's OpenSSL set-up and the check of OpenSSL results. OpenSSL 3
// locks for itself, so no locking callbacks are installed.
class COpenSslModule {
 public:
  // Made and set up once per process (algorithms and error texts loaded,
  // the random generator asked for its state); concurrent first callers get
  // the same module.
  static std::shared_ptr<COpenSslModule> Instance();

  // Returns at once for a non-zero result. For 0 raises COpenSslExc with
  // "'<text>' (<OpenSSL's text of the oldest queued error>)", or
  // "'<text>' (Unknown error)" on an empty queue, and then empties the
  // calling thread's error queue, so later failures never report a stale
  // entry.
  void Check(int result, const char* text) const;

  // Empties the calling thread's error queue: after a failure that is not
  // an error (an optional read, a signature that does not verify).
  static void ClearErrors();

  COpenSslModule();
};

// The process's module, held once for the many checks of OpenSSL results.
const COpenSslModule& module();

#ifndef _WIN32
// The holders the RSA contexts move keys and numbers with; the Windows build
// has no RSA contexts.

// A memory BIO. Not synchronised.
class CBioMem {
 public:
  CBioMem() = default;
  ~CBioMem();
  CBioMem(const CBioMem&) = delete;
  CBioMem& operator=(const CBioMem&) = delete;

  // A new, owned, growing memory BIO.
  void Create();
  // A read-only BIO over the caller's bytes, which must outlive it.
  void CreateFromBuffer(const char* data, int length, int owned);
  void Attach(bio_st* bio, int owned);
  bio_st* Get() const;

  void Write(const char* data, std::size_t length);
  void Write(const std::shared_ptr<byte_array_t>& data);
  void Write(const sec_array_t& data);
  std::size_t Read(char* buffer, std::size_t size);
  // Everything pending, in a new secure array (key material passes here).
  sec_array_ptr_t ReadAll();

 private:
  int m_owned = 0;
  bio_st* m_bio = nullptr;
};

// Scope holder of a big-number context.
class CBnCtx {
 public:
  CBnCtx() = default;
  ~CBnCtx();
  CBnCtx(const CBnCtx&) = delete;
  CBnCtx& operator=(const CBnCtx&) = delete;
  void Create();
  bignum_ctx* Get() const { return m_ctx; }

 private:
  bignum_ctx* m_ctx = nullptr;
};

// Scope holder of a big number; freed with the clearing free.
class CBigNum {
 public:
  CBigNum() = default;
  ~CBigNum();
  CBigNum(const CBigNum&) = delete;
  CBigNum& operator=(const CBigNum&) = delete;
  // A new number set to 65537, the RSA public exponent.
  void Create();
  bignum_st* Get() const { return m_bn; }

 private:
  bignum_st* m_bn = nullptr;
};
#endif

// One-shot digests; each result is a new plain array (16 bytes for MD5, 32
// for SHA-256 and HMAC-SHA256).
byte_array_ptr_t CalcMd5(const COpenSslModule& module, const void* data, std::size_t size);
byte_array_ptr_t CalcMd5(const COpenSslModule& module, const byte_array_t& data);
byte_array_ptr_t CalcMd5(const COpenSslModule& module, const sec_array_t& data);
// SHA-256 of the data followed by the salt; an empty salt adds no step.
byte_array_ptr_t CalcSha256(const COpenSslModule& module, const void* data, std::size_t size, const void* salt,
                            std::size_t saltSize);
byte_array_ptr_t CalcSha256(const COpenSslModule& module, const byte_array_t& data, const byte_array_t& salt);
byte_array_ptr_t CalcSha256(const COpenSslModule& module, const sec_array_t& data, const sec_array_t& salt);
// HMAC-SHA256 (RFC 2104); a failed call raises "Can't calculate HMAC SHA256.".
byte_array_ptr_t CalcHmacSha256(const COpenSslModule& module, const void* key, std::size_t keySize, const void* data,
                                std::size_t size);
byte_array_ptr_t CalcHmacSha256(const COpenSslModule& module, const byte_array_t& key, const byte_array_t& data);
byte_array_ptr_t CalcHmacSha256(const COpenSslModule& module, const sec_array_t& key, const byte_array_t& data);

#ifndef _WIN32
// The derivation behind the OpenSSL AES context; the Windows build derives
// through the system (crypto/win).

// PBKDF2 (RFC 2898) with HMAC-SHA1: `length` derived bytes in a new secure
// array, computed over keyed SHA-1 states (pbkdf2_sha1.h); fewer than one
// iteration or no bytes go to the library's call below.
sec_array_ptr_t CalcPbkdf2HmacSha1(const COpenSslModule& module, const sec_array_t& password, const sec_array_t& salt,
                                   int iterations, std::size_t length);
// The library's PKCS#5 call itself, the reference the faster derivation is
// checked against: an empty password goes to OpenSSL as a null pointer; a
// failed call raises "Can't derive PKCS5 key.".
sec_array_ptr_t CalcPbkdf2HmacSha1WithLibrary(const COpenSslModule& module, const sec_array_t& password,
                                              const sec_array_t& salt, int iterations, std::size_t length);
// The PBKDF2 derivations this process has made: the slow step of every
// password unlock, which a chain must not repeat for one key set.
std::uint64_t Pbkdf2DerivationCount();

// Derivations of one password with several salts made ahead, side by side
// in vector lanes (pbkdf2_sha1_lanes.h), for the CalcPbkdf2HmacSha1 calls of
// the thread that made them while this lives: a call with that password,
// one of the salts, the iteration count and the length takes its bytes
// (each once) instead of deriving them. Each counts as a derivation when
// made; what no call took is wiped when this goes. Scopes on one thread
// nest; the innermost is asked first.
class CPbkdf2Prepared {
 public:
  CPbkdf2Prepared(const sec_array_t& password, const std::vector<sec_array_ptr_t>& salts, int iterations,
                  std::size_t length);
  ~CPbkdf2Prepared();
  CPbkdf2Prepared(const CPbkdf2Prepared&) = delete;
  CPbkdf2Prepared& operator=(const CPbkdf2Prepared&) = delete;

  // The bytes a scope of this thread prepared for these inputs, taken out of it; null when none
  // holds them.
  static sec_array_ptr_t TakeOnThisThread(const sec_array_t& password, const sec_array_t& salt, int iterations,
                                          std::size_t length);

 private:
  sec_array_ptr_t Take(const sec_array_t& password, const sec_array_t& salt, int iterations, std::size_t length);

  struct entry_t {
    sec_array_ptr_t salt;
    sec_array_ptr_t derived;
  };
  sec_array_t m_password;
  int m_iterations;
  std::size_t m_length;
  std::vector<entry_t> m_entries;
  CPbkdf2Prepared* m_outer;
};
#endif

}  // namespace crypto::openssl
