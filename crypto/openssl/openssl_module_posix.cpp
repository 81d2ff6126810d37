// SPDX-License-Identifier: GPL-3.0-or-later
// What only the Linux build's RSA and AES contexts use: the memory BIO and
// big-number holders of the RSA contexts, and the PBKDF2 derivation behind
// the AES context. The Windows build has no RSA contexts and derives through
// the system (crypto/win/).
#include "crypto/openssl/openssl_module.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <memory>

#include "crypto/openssl/pbkdf2_sha1.h"
#include "crypto/openssl/pbkdf2_sha1_lanes.h"

namespace crypto::openssl {

namespace {

// Judges a BIO transfer: above 0 is success (also when partial).
std::size_t bio_result(int result, const char* text) {
  // A result of 0 or -1 ends in the caller's text. Both failures are plain runtime_exc_t, not
  // COpenSslExc, so they do not pass for a failed OpenSSL check further up.
  if (result > 0) return static_cast<std::size_t>(result);
  if (result == -2) throw exc::runtime_exc_t("IO operation is not implemented in the specific BIO type.");
  throw exc::runtime_exc_t(text);
}

// BIO_read and BIO_write take an int length, so a size above INT_MAX throws here instead of
// turning into a wrong or negative count.
int bio_length(std::size_t length) {
  if (length > static_cast<std::size_t>(INT_MAX))
    throw exc::runtime_exc_t("Memory BIO cannot take %1 bytes at once.", static_cast<std::uint64_t>(length));
  return static_cast<int>(length);
}

}  // namespace

CBioMem::~CBioMem() {
  // A BIO attached or created with owned 0 is left to whoever does own it.
  if (m_bio != nullptr && m_owned != 0) BIO_free(m_bio);
}

void CBioMem::Create() {
  m_owned = 1;
  m_bio = BIO_new(BIO_s_mem());
  // Check(0, ...) always throws, so after a normal return m_bio is set.
  if (m_bio == nullptr) COpenSslModule::Instance()->Check(0, "Can't create memory BIO.");
}

void CBioMem::CreateFromBuffer(const char* data, int length, int owned) {
  if (data == nullptr) throw exc::runtime_exc_t("Invalid data for 'Memory BIO'.");
  // The BIO refers to the caller's bytes without copying them; owned decides only whether the BIO
  // itself is freed. OpenSSL takes a negative length to mean that data is a zero-terminated
  // string.
  m_bio = BIO_new_mem_buf(data, length);
  if (m_bio == nullptr) COpenSslModule::Instance()->Check(0, "Can't create memory BIO from memory buffer");
  m_owned = owned;
}

void CBioMem::Attach(bio_st* bio, int owned) {
  // Refused before the old BIO is freed, so a failed Attach leaves the holder as it was.
  if (bio == nullptr) throw exc::runtime_exc_t("Invalid pointer 'Memory BIO'.");
  if (m_bio != nullptr && m_owned != 0) BIO_free(m_bio);
  m_bio = bio;
  m_owned = owned;
}

bio_st* CBioMem::Get() const {
  if (m_bio == nullptr) throw exc::runtime_exc_t("Memory BIO not initialized.");
  return m_bio;
}

void CBioMem::Write(const char* data, std::size_t length) {
  // A transfer of no bytes returns 0 from OpenSSL, which bio_result would report as a failure.
  if (length == 0) return;
  bio_result(BIO_write(Get(), data, bio_length(length)), "Can't write memory BIO.");
}

void CBioMem::Write(const std::shared_ptr<byte_array_t>& data) {
  if (!data) throw exc::runtime_exc_t("Invalid pointer.");
  Write(data->data(), data->size());
}

void CBioMem::Write(const sec_array_t& data) { Write(data.data(), data.size()); }

std::size_t CBioMem::Read(char* buffer, std::size_t size) {
  if (size == 0) return 0;
  // May return fewer bytes than asked when fewer are pending. A drained memory BIO throws here
  // rather than giving 0, so callers that expect the end must ask for the pending count first, as
  // ReadAll does.
  return bio_result(BIO_read(Get(), buffer, bio_length(size)), "Can't read memory BIO.");
}

sec_array_ptr_t CBioMem::ReadAll() {
  const std::size_t pending = BIO_ctrl_pending(Get());
  // With nothing pending the result is an empty array, not null and not an exception.
  auto bytes = std::make_shared<sec_array_t>(pending);
  if (pending > 0) {
    const std::size_t read = Read(bytes->data(), pending);
    bytes->resize(read);
  }
  return bytes;
}

CBnCtx::~CBnCtx() {
  if (m_ctx != nullptr) BN_CTX_free(m_ctx);
}

void CBnCtx::Create() {
  m_ctx = BN_CTX_new();
  if (m_ctx == nullptr) COpenSslModule::Instance()->Check(0, "Can't create BigNum context.");
}

CBigNum::~CBigNum() {
  if (m_bn != nullptr) BN_clear_free(m_bn);
}

void CBigNum::Create() {
  m_bn = BN_new();
  if (m_bn == nullptr) COpenSslModule::Instance()->Check(0, "Failed to create BN.");
  COpenSslModule::Instance()->Check(BN_set_word(m_bn, 65537), "Failed to init BN.");
}

namespace {
// Shared by all threads. Relaxed order is enough because no other data is published through the
// count.
std::atomic<std::uint64_t> g_pbkdf2Derivations{0};
}  // namespace

std::uint64_t Pbkdf2DerivationCount() { return g_pbkdf2Derivations.load(std::memory_order_relaxed); }

namespace {

// Lengths go to OpenSSL as int. The keyed path makes the same check, so both derivations refuse
// the same sizes.
void CheckPbkdf2Sizes(const sec_array_t& password, const sec_array_t& salt, std::size_t length) {
  if (password.size() > static_cast<std::size_t>(INT_MAX) || salt.size() > static_cast<std::size_t>(INT_MAX) ||
      length > static_cast<std::size_t>(INT_MAX))
    throw exc::runtime_exc_t("PBKDF2 input of more than %1 bytes.", static_cast<std::uint64_t>(INT_MAX));
}

}  // namespace

sec_array_ptr_t CalcPbkdf2HmacSha1WithLibrary(const COpenSslModule& module, const sec_array_t& password,
                                              const sec_array_t& salt, int iterations, std::size_t length) {
  CheckPbkdf2Sizes(password, salt, length);
  auto derived = std::make_shared<sec_array_t>(length);
  // Counted before the call, so a derivation that then fails is included.
  g_pbkdf2Derivations.fetch_add(1, std::memory_order_relaxed);
  static const unsigned char empty = 0;
  module.Check(PKCS5_PBKDF2_HMAC(password.empty() ? nullptr : password.data(), static_cast<int>(password.size()),
                                 salt.empty() ? &empty : reinterpret_cast<const unsigned char*>(salt.data()),
                                 static_cast<int>(salt.size()), iterations, EVP_sha1(), static_cast<int>(length),
                                 reinterpret_cast<unsigned char*>(derived->data())),
               "Can't derive PKCS5 key.");
  return derived;
}

namespace {
// Head of this thread's chain of scopes, innermost first, linked through m_outer; null when no
// scope is alive.
thread_local CPbkdf2Prepared* t_prepared = nullptr;
}  // namespace

CPbkdf2Prepared::CPbkdf2Prepared(const sec_array_t& password, const std::vector<sec_array_ptr_t>& salts, int iterations,
                                 std::size_t length)
    : m_password(password), m_iterations(iterations), m_length(length), m_outer(t_prepared) {
  // Not registered until whole: a failure here leaves the thread's calls as they were.
  if (iterations >= 1 && length != 0) {
    // Checks password and length even when the list holds no salt; each salt's own size is checked
    // in the loop.
    CheckPbkdf2Sizes(password, sec_array_t(), length);
    std::vector<pbkdf2_request_t> requests;
    for (const sec_array_ptr_t& salt : salts) {
      if (!salt) continue;
      CheckPbkdf2Sizes(password, *salt, length);
      // Equal salts share one entry: salts A, B, A make two entries and raise the count by 2. The
      // first call with A takes its bytes, and a second call with A has to derive them again.
      const auto same = [&](const entry_t& entry) { return *entry.salt == *salt; };
      if (std::any_of(m_entries.begin(), m_entries.end(), same)) continue;
      m_entries.push_back({std::make_shared<sec_array_t>(*salt), std::make_shared<sec_array_t>(length)});
    }
    // The requests only borrow pointers into m_password and the entries' arrays, so neither may
    // change until the derivation below has filled each derived array.
    for (const entry_t& entry : m_entries)
      requests.push_back({reinterpret_cast<const unsigned char*>(m_password.data()), m_password.size(),
                          reinterpret_cast<const unsigned char*>(entry.salt->data()), entry.salt->size(),
                          static_cast<std::uint32_t>(iterations),
                          reinterpret_cast<unsigned char*>(entry.derived->data()), length});
    Pbkdf2HmacSha1Several(requests.data(), requests.size());
    g_pbkdf2Derivations.fetch_add(requests.size(), std::memory_order_relaxed);
  }
  // A scope with too few iterations or no length is registered too, but holds no entries and so
  // never answers.
  t_prepared = this;
}

// Scopes must end on the thread that made them and in reverse order; otherwise the chain would
// keep a pointer to a scope that is gone.
CPbkdf2Prepared::~CPbkdf2Prepared() { t_prepared = m_outer; }

sec_array_ptr_t CPbkdf2Prepared::Take(const sec_array_t& password, const sec_array_t& salt, int iterations,
                                      std::size_t length) {
  // One scope serves one password, iteration count and length, so a difference in any of them is a
  // miss, and the caller goes on to the next outer scope.
  if (iterations != m_iterations || length != m_length || password != m_password) return nullptr;
  const auto found =
      std::find_if(m_entries.begin(), m_entries.end(), [&](const entry_t& entry) { return *entry.salt == salt; });
  if (found == m_entries.end()) return nullptr;
  sec_array_ptr_t derived = std::move(found->derived);
  // Dropping the entry is what makes the bytes usable once: a repeated call no longer finds this
  // salt here.
  m_entries.erase(found);
  return derived;
}

sec_array_ptr_t CPbkdf2Prepared::TakeOnThisThread(const sec_array_t& password, const sec_array_t& salt, int iterations,
                                                  std::size_t length) {
  // A miss moves outwards: if the inner scope holds salt B and the outer one salt A, a call for A
  // passes the inner scope and takes the outer one's bytes.
  for (CPbkdf2Prepared* prepared = t_prepared; prepared != nullptr; prepared = prepared->m_outer)
    if (sec_array_ptr_t derived = prepared->Take(password, salt, iterations, length)) return derived;
  return nullptr;
}

sec_array_ptr_t CalcPbkdf2HmacSha1(const COpenSslModule& module, const sec_array_t& password, const sec_array_t& salt,
                                   int iterations, std::size_t length) {
  // The library keeps the cases it refuses or treats on its own terms.
  if (iterations < 1 || length == 0) return CalcPbkdf2HmacSha1WithLibrary(module, password, salt, iterations, length);
  CheckPbkdf2Sizes(password, salt, length);
  // Returns before the counter, since the constructor already counted these bytes: two salts
  // prepared and then taken by two calls add 2, not 4.
  if (sec_array_ptr_t derived = CPbkdf2Prepared::TakeOnThisThread(password, salt, iterations, length)) return derived;
  auto derived = std::make_shared<sec_array_t>(length);
  g_pbkdf2Derivations.fetch_add(1, std::memory_order_relaxed);
  Pbkdf2HmacSha1Keyed(reinterpret_cast<const unsigned char*>(password.data()), password.size(),
                      reinterpret_cast<const unsigned char*>(salt.data()), salt.size(),
                      static_cast<std::uint32_t>(iterations), reinterpret_cast<unsigned char*>(derived->data()),
                      length);
  return derived;
}

}  // namespace crypto::openssl
