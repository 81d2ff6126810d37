// SPDX-License-Identifier: GPL-3.0-or-later
// Content blocks from arbitrary bytes through the block crypter, the safe
// decrypter and the crypt processor of the area pipeline. The first byte
// picks the key set the block claims to be in, the second the crypter's
// target key set, the third the padding; the rest is the block's content.
// Key sets: two sound AES ones, an RSA one, one without keys, one whose
// AES key is too short, and an id the collection does not hold.
// A failure must be one of the program's exceptions; what is re-encrypted
// must decrypt to what a plain decryption gives (a block already in the
// target key set is copied as it is); the safe decrypter (padding always
// on) never fails and gives either the plain content or zeros of the
// block's size;
// the processor leaves the block as the safe decrypter's output.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/exc/exceptions.h"
#include "crypto/crypter/block_crypter.h"
#include "crypto/crypter/crypt_processor.h"
#include "crypto/crypter/safe_decrypter.h"
#include "crypto/keyset_collection.h"
#include "fuzz/support/fuzz_keys.h"
#include "fuzz/support/fuzz_support.h"
#include "io/area/data_area.h"
#include "io/block/data_block.h"
#include "io/block/fib_block.h"

namespace {

using fuzzsupport::check;
using io::block::content_ref_t;

class counting_sink_t : public alglib::crypter::ISafeDecryptionStatsSink {
 public:
  void OnDecryptionFailed() override { ++failures; }
  int failures = 0;
};

struct key_sets_t {
  std::shared_ptr<crypto::CKeySetCollection> collection = std::make_shared<crypto::CKeySetCollection>();
  // Index 0 stands for plain content.
  std::vector<std::shared_ptr<crypto::CKeySetId>> ids{nullptr};

  key_sets_t() {
    const crypto::keyset_ptr_t first = fuzzsupport::aes_keyset(0x10);
    const crypto::keyset_ptr_t second = fuzzsupport::aes_keyset(0x40, crypto::enMetaRole);
    const crypto::keyset_ptr_t rsa = fuzzsupport::rsa_keyset();
    const crypto::keyset_ptr_t keyless = fuzzsupport::aes_keyset(0x70)->CloneWithoutSecrets();
    auto shortKey = std::make_shared<crypto::sec_array_t>(16, '\x21');
    auto iv = std::make_shared<crypto::sec_array_t>(16, '\x22');
    crypto::CKeySetId::raw_t raw;
    raw.fill(0x5C);
    const auto shortKeySet = std::make_shared<crypto::CKeySet>(
        std::make_shared<crypto::CKeySetId>(raw), crypto::enAes256Cbc, L"short key", crypto::enStorageRole,
        crypto::key_list_t{
            std::make_shared<crypto::CKey>(crypto::enAESIVKey, *crypto::CAesKeyIVBlob(shortKey, iv).ToBlob())},
        crypto::repair_rec_list_t{}, FILETIME{});
    for (const auto& keySet : {first, second, rsa, keyless, shortKeySet}) {
      collection->PushBack(keySet);
      ids.push_back(keySet->GetId());
    }
    raw.fill(0xE1);
    ids.push_back(std::make_shared<crypto::CKeySetId>(raw));
  }
};

content_ref_t content_of(const std::string& bytes) {
  content_ref_t content = io::block::AllocContentBuf(bytes.size());
  if (!bytes.empty()) std::memcpy(content->GetData(), bytes.data(), bytes.size());
  return content;
}

std::string bytes_of(const io::block::CContentBuf& content) {
  return std::string(reinterpret_cast<const char*>(content.GetData()), content.GetSize());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzsupport::use_singletons();
  static const key_sets_t keySets;
  fuzzsupport::input_t input(data, size);
  const auto& inputId = keySets.ids[input.byte() % keySets.ids.size()];
  const auto& targetId = keySets.ids[input.byte() % keySets.ids.size()];
  const int padding = input.byte() & 1;
  const content_ref_t content = content_of(input.rest());

  // The plain bytes, as the decrypter of the collection sees them.
  alglib::crypter::CCrypterImpl decrypter(nullptr, keySets.collection, padding);
  bool decrypted = false;
  std::string plain;
  try {
    plain = bytes_of(*decrypter.Crypt(inputId, *content));
    decrypted = true;
  } catch (const exc::exc_base_t&) {
  }
  if (inputId) {
    try {
      const std::string direct = bytes_of(*decrypter.DecryptContent(inputId, *content));
      check(decrypted && direct == plain);
    } catch (const exc::exc_base_t&) {
      check(!decrypted);
    }
  } else {
    check(decrypted && plain == bytes_of(*content));
  }

  alglib::crypter::CCrypterImpl crypter(targetId, keySets.collection, padding);
  try {
    const content_ref_t converted = crypter.Crypt(inputId, *content);
    if (!crypto::CKeySetId::IsNullPtr(inputId) && !crypto::CKeySetId::IsNullPtr(targetId) &&
        inputId->Equals(*targetId)) {
      // Already in the target key set: copied, never opened.
      check(bytes_of(*converted) == bytes_of(*content));
    } else {
      check(decrypted);
      check(bytes_of(*decrypter.Crypt(targetId, *converted)) == plain);
    }
  } catch (const exc::exc_base_t&) {
  }

  // The safe decrypter, and so the processor, always takes padding.
  const std::string* padded = padding ? (decrypted ? &plain : nullptr) : nullptr;
  std::string paddedPlain;
  if (!padding) {
    try {
      paddedPlain = bytes_of(*alglib::crypter::CCrypterImpl(nullptr, keySets.collection, 1).Crypt(inputId, *content));
      padded = &paddedPlain;
    } catch (const exc::exc_base_t&) {
    }
  }
  auto sink = std::make_shared<counting_sink_t>();
  alglib::crypter::CSafeDecrypter safe(keySets.collection, sink);
  const std::string safeOut = bytes_of(*safe.Crypt(inputId, *content));
  if (padded) {
    check(safeOut == *padded && sink->failures == 0 && safe.GetFailedBlocks() == 0);
  } else {
    check(safeOut == std::string(content->GetSize(), '\0') && sink->failures == 1 && safe.GetFailedBlocks() == 1);
  }

  // The processor's crypter works on the block inside a data area.
  const auto block =
      io::block::CDataBlock::Create(content->GetSize(), 0xFF, content, io::block::digest_ref_t(), inputId);
  const auto area = io::area::CDataArea::CreateShared(1, io::block::CreateFibBlock(0, 0, block));
  alglib::crypter::crypt_processor_t::factory_t factory(nullptr, keySets.collection, padding, sink);
  factory.Create()->Process(area);
  io::block::CDataBlock& processed = area->GetFibBlock(0)->GetDataBlock();
  check(!processed.IsEncrypted());
  check(bytes_of(*processed.GetContentBuf()) == safeOut || (safeOut.empty() && processed.GetContentBuf() == nullptr));
  return 0;
}
