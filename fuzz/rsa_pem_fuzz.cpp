// SPDX-License-Identifier: GPL-3.0-or-later
// RSA key import from arbitrary text: private keys in PEM (with and without
// a given key-set id, as key sets and repair masters hold them) and public
// keys in PEM, directly and through a key set. The first byte picks the
// form. A failure must be one of the program's exceptions; an imported
// private key's key set must be named by its public key, and a key must
// write out to a text that imports to the same key and writes out alike.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/exc/exceptions.h"
#include "crypto/keyset.h"
#include "crypto/openssl/rsa_context.h"
#include "fuzz/support/fuzz_support.h"

namespace {

using fuzzsupport::check;

std::string text_of(const crypto::sec_array_t& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Operations on keys up to this many bits; a longer one costs the fuzzer
// seconds per input and has nothing more to show.
constexpr int kLargestModulusBytes = 4096 / 8;

void exercise_private(crypto::openssl::CRsaPrivateKeyContext& context, const crypto::keyset_ptr_t& keySet) {
  const auto publicPem = context.GetPublicKeyBuffer(crypto::enRsaPem);
  check(keySet->GetId()->Equals(*crypto::openssl::KeySetIdOfPublicKey(*publicPem)));
  context.GetPublicKeyBuffer(crypto::enRsaDer);
  context.GetPrivateKeyBuffer(crypto::enRsaDer);
  const auto privatePem = context.GetPrivateKeyBuffer(crypto::enRsaPem);
  crypto::openssl::CRsaPrivateKeyContext again;
  const auto reread = again.ImportPrivateKeyPem(*privatePem, L"", 0, FILETIME{});
  check(text_of(*again.GetPrivateKeyBuffer(crypto::enRsaPem)) == text_of(*privatePem));
  check(reread->GetId()->Equals(*keySet->GetId()));
  const int modulus = context.GetEncryptedSize(0);
  if (modulus <= 0 || modulus > kLargestModulusBytes) return;
  // The key's numbers come from the text unchecked: these may fail, cleanly.
  std::string signature(static_cast<std::size_t>(modulus), '\0');
  try {
    context.Sign("message", 7, signature.data());
  } catch (const exc::exc_base_t&) {
  }
  std::string plain(static_cast<std::size_t>(modulus), '\0');
  try {
    context.PrivateDecrypt(signature.data(), modulus, plain.data());
  } catch (const exc::exc_base_t&) {
  }
}

void exercise_public(crypto::openssl::CRsaPublicKeyContext& context) {
  const auto pem = context.GetPublicKeyBuffer(crypto::enRsaPem);
  crypto::openssl::CRsaPublicKeyContext again;
  again.DeserializePublicKeySet(context.SerializePublicKeySet());
  check(text_of(*again.GetPublicKeyBuffer(crypto::enRsaPem)) == text_of(*pem));
  const int modulus = context.GetEncryptedSize(0);
  if (modulus <= 0 || modulus > kLargestModulusBytes) return;
  std::string sealed(static_cast<std::size_t>(modulus), '\0');
  try {
    context.PublicEncrypt("key", 3, sealed.data());
    context.Verify("message", 7, sealed.data(), static_cast<unsigned>(sealed.size()));
  } catch (const exc::exc_base_t&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzsupport::use_singletons();
  if (size == 0) return 0;
  const crypto::sec_array_t text(data + 1, data + size);
  try {
    switch (data[0] % 4) {
      case 0: {
        crypto::openssl::CRsaPrivateKeyContext context;
        exercise_private(context, context.ImportPrivateKeyPem(text, L"fuzz", crypto::enEnterpriseRole, FILETIME{}));
        break;
      }
      case 1: {
        const crypto::byte_array_t id(16, '\x3C');
        crypto::openssl::CRsaPrivateKeyContext context;
        const auto keySet = context.ImportPrivateKeyPemWithId(id, text, L"fuzz", crypto::enEnterpriseRole, FILETIME{});
        check(keySet->GetKeys().size() == 1 && text_of(keySet->GetKeys()[0]->GetBlob()) == text_of(text));
        context.GetPrivateKeyBuffer(crypto::enRsaPem);
        break;
      }
      case 2: {
        crypto::openssl::CRsaPublicKeyContext context;
        context.ImportPublicKeyPem(text, L"fuzz", crypto::enEnterpriseRole, FILETIME{});
        check(context.GetKeySetId()->Equals(*crypto::openssl::KeySetIdOfPublicKey(text)));
        exercise_public(context);
        break;
      }
      default: {
        // A key set as stored: the public key is one of its keys.
        crypto::CKeySetId::raw_t raw;
        raw.fill(0x3D);
        const auto keySet = std::make_shared<crypto::CKeySet>(
            std::make_shared<crypto::CKeySetId>(raw), crypto::enRsa, L"fuzz", crypto::enEnterpriseRole,
            crypto::key_list_t{std::make_shared<crypto::CKey>(crypto::enPublicKey, text)}, crypto::repair_rec_list_t{},
            FILETIME{});
        crypto::openssl::CRsaPublicKeyContext context;
        context.InitFromKeySet(keySet);
        exercise_public(context);
        break;
      }
    }
  } catch (const exc::exc_base_t&) {
  }
  return 0;
}
