// SPDX-License-Identifier: GPL-3.0-or-later
// Block decryption of arbitrary ciphertext under a known key: the cipher
// context's buffer forms (raw, wiping and plain arrays), its stream form in
// pieces, and the block crypter's algorithm over content and block buffers.
// The first byte sets the padding (bit 0) and the stream's piece size (the
// rest). A failure must be one of the program's exceptions; every form must
// agree on the plain bytes, no form may write past the room its interface
// promises, and the plain bytes must encrypt back to the ciphertext.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/exc/exceptions.h"
#include "crypto/crypter/block_crypter.h"
#include "crypto/openssl/cipher_context.h"
#include "fuzz/support/fuzz_keys.h"
#include "fuzz/support/fuzz_support.h"
#include "io/block/buf.h"
#include "io/block/content_buf.h"

namespace {

using fuzzsupport::check;

struct outcome_t {
  bool ok = false;
  std::string plain;
};

bool same(const outcome_t& a, const outcome_t& b) { return a.ok == b.ok && (!a.ok || a.plain == b.plain); }

template <class F>
outcome_t attempt(F&& decrypt) {
  outcome_t outcome;
  try {
    outcome.plain = decrypt();
    outcome.ok = true;
  } catch (const exc::exc_base_t&) {
  }
  return outcome;
}

// The stream form: pieces of `piece` bytes, the last one through Finish.
std::string decrypt_stream(crypto::openssl::COpenSslCipherContext& cipher, const std::string& in, std::size_t piece) {
  std::string plain;
  cipher.StartDecryption();
  std::size_t at = 0;
  while (in.size() - at > piece) {
    // Exactly the room the interface asks callers to reserve.
    std::vector<char> out(cipher.GetStreamBufferSize(piece));
    const std::size_t written = cipher.DecryptStream(in.data() + at, piece, out.data());
    check(written <= out.size());
    plain.append(out.data(), written);
    at += piece;
  }
  std::vector<char> out(cipher.GetStreamBufferSize(in.size() - at));
  const std::size_t written = cipher.FinishDecryption(in.data() + at, in.size() - at, out.data());
  check(written <= out.size());
  plain.append(out.data(), written);
  return plain;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzsupport::use_singletons();
  if (size == 0) return 0;
  static const crypto::keyset_ptr_t keySet = fuzzsupport::aes_keyset(0x10);
  const int padding = data[0] & 1;
  const std::size_t piece = (data[0] >> 1) + 1;
  const std::string cipherText(reinterpret_cast<const char*>(data + 1), size - 1);

  crypto::openssl::COpenSslCipherContext cipher(keySet, padding);
  // The raw form writes into exactly the input's size.
  const outcome_t raw = attempt([&] {
    std::unique_ptr<char[]> out(new char[cipherText.size()]);
    const std::uint32_t written =
        cipher.DecryptBuffer(cipherText.data(), static_cast<std::uint32_t>(cipherText.size()), out.get());
    check(written <= cipherText.size());
    return std::string(out.get(), written);
  });
  check(same(raw, attempt([&] {
               const auto out =
                   cipher.DecryptBuffer(std::make_shared<crypto::sec_array_t>(cipherText.begin(), cipherText.end()));
               return std::string(out->begin(), out->end());
             })));
  check(same(raw, attempt([&] {
               const auto out =
                   cipher.DecryptBuffer(std::make_shared<crypto::byte_array_t>(cipherText.begin(), cipherText.end()));
               return std::string(out->begin(), out->end());
             })));
  // Without padding the stream takes any length and the buffer form refuses
  // a partial block, so only a padded stream must match.
  const outcome_t stream = attempt([&] { return decrypt_stream(cipher, cipherText, piece); });
  if (padding) check(same(raw, stream));
  // A finished stream takes no more steps.
  try {
    char out[32];
    cipher.DecryptStream(cipherText.data(), 0, out);
    check(false);
  } catch (const exc::exc_base_t&) {
  }

  alglib::crypter::CAesAlg alg;
  alg.Init(keySet, padding);
  check(same(raw, attempt([&] {
               io::block::content_ref_t in = io::block::AllocContentBuf(cipherText.size());
               if (!cipherText.empty()) std::memcpy(in->GetData(), cipherText.data(), cipherText.size());
               const io::block::content_ref_t out = alg.Decrypt(*in);
               return std::string(reinterpret_cast<const char*>(out->GetData()), out->GetSize());
             })));
  check(same(raw, attempt([&] {
               const io::block::buf_t in(cipherText.size(), cipherText.data());
               io::block::buf_t out(0);
               const std::uint64_t written = alg.DecryptInto(in, out);
               check(written == out.GetDataSize() && written <= out.GetCapacity());
               return std::string(reinterpret_cast<const char*>(out.GetData()), out.GetDataSize());
             })));

  if (raw.ok) {
    const auto again = cipher.EncryptBuffer(std::make_shared<crypto::byte_array_t>(raw.plain.begin(), raw.plain.end()));
    check(std::string(again->begin(), again->end()) == cipherText);
  }
  return 0;
}
