// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/item_block_encryption.h"

#include "StgLib/stglib/tstg/internal/blocks/blocks_store.h"
#include "compression/digest_calc.h"
#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "crypto/crypter/block_crypter.h"
#include "crypto/keyset.h"
#include "crypto/keyset_collection.h"
#include "crypto/runtime_key_store.h"
#include "logging/context/common_lib_ctx.h"

namespace stglib::tstg {

namespace {

// Readers decrypt with padding on: a block encrypted without it would not open.
constexpr int kReaderPadding = 1;

}  // namespace

CItemBlockEncryption::CItemBlockEncryption(const io::block::crypto_policy_t& policy)
    : m_keySets(std::make_shared<crypto::CKeySetCollection>()) {
  // For any other policy m_keySetId stays null. Converts is then false for every block, and
  // neither crypter is ever made.
  if (policy.GetType() == io::block::crypto_policy_t::enCrypt && !crypto::CKeySetId::IsNullPtr(policy.GetKeySetIdPtr()))
    m_keySetId = policy.GetKeySetIdPtr();
}

CItemBlockEncryption::~CItemBlockEncryption() = default;

bool CItemBlockEncryption::Converts(const io::block::keyset_id_ptr_t& keySetId) const {
  return m_keySetId && !crypto::CKeySetId::SharedEquals(keySetId, m_keySetId);
}

bool CItemBlockEncryption::Unlock(const crypto::CKeySetId& id) {
  // A key set already in the collection is not looked up or cloned again, so a long run of blocks
  // adds it once.
  if (m_keySets->FindById(id)) return true;
  const std::shared_ptr<crypto::CKeySet> keySet = CCommonLibCtx::Instance()->GetRuntimeKeyStore()->Find(id);
  if (!keySet || !keySet->HasKeys()) return false;
  m_keySets->PushBack(keySet->Clone());
  return true;
}

io::ICrypter& CItemBlockEncryption::Encrypter() {
  // Made at first use and kept for later blocks. ForStore calls this only after Unlock has put the
  // policy's key set into the collection.
  if (!m_encrypter) m_encrypter = alglib::crypter::CreateCrypter(m_keySetId, m_keySets, kReaderPadding);
  return *m_encrypter;
}

io::ICrypter& CItemBlockEncryption::Decrypter() {
  // No key set id is fixed here, because arriving blocks may be under different key sets; the
  // crypter gets the collection instead.
  if (!m_decrypter) m_decrypter = alglib::crypter::CreateCrypter(nullptr, m_keySets, kReaderPadding);
  return *m_decrypter;
}

io::block::data_block_ref_t CItemBlockEncryption::ForStore(const io::block::data_block_ref_t& block,
                                                           io::ICompressor* compressor, std::uint64_t fibBlockId) {
  // The key set id counts only for an encrypted block; a plain one is treated as null whatever id
  // it carries.
  const io::block::keyset_id_ptr_t arriving = block->IsEncrypted() ? block->GetKeySetIdPtr() : nullptr;
  if (!Converts(arriving)) return block;
  try {
    // Both key sets are checked before any cloning or decryption, so a refusal costs no work on
    // the data.
    if (!Unlock(*m_keySetId))
      throw exc::runtime_exc_t(
          "Cannot store block [%1] encrypted: the key set [%2] it is to be encrypted under is not unlocked.",
          fibBlockId, m_keySetId->ToString());
    if (arriving && !Unlock(*arriving))
      throw exc::runtime_exc_t(
          "Cannot store block [%1] under the key set [%2]: it comes encrypted under the key set [%3], which is not "
          "unlocked.",
          fibBlockId, m_keySetId->ToString(), arriving->ToString());
    if (block->IsSourceSynthetic())
      throw exc::runtime_exc_t(
          "Cannot store block [%1] under the key set [%2]: its content is cloned from another storage and cannot be "
          "read here.",
          fibBlockId, m_keySetId->ToString());
    io::block::data_block_ref_t plain = block;
    if (arriving) {
      // Crypt changes the block it is called on, so the decryption runs on a clone and the
      // caller's block stays encrypted.
      plain = block->Clone(nullptr, nullptr);
      plain->Crypt(Decrypter());
    }
    // Brought to the form the blocks store gives a plain block, before the cipher hides it: the
    // item's compression and a digest of the plain bytes.
    std::unique_ptr<alglib::calc::CDigestCalcImpl> digests;
    // A block that already has a digest gets a null calculator in the clone below; the calculator
    // is made only when the digest is missing.
    if (!plain->HasDigest()) digests = std::make_unique<alglib::calc::CDigestCalcImpl>(plain->GetDataSize());
    const io::block::data_block_ref_t stored = plain->Clone(digests.get(), compressor);
    // This must be a clone too: for a block that arrived plain, `plain` is still the caller's own
    // block.
    stored->Crypt(Encrypter());
    return stored;
  } catch (const std::exception& e) {
    // The refusals thrown above pass through here as well, so they also gain the block id and key
    // set in the outer message.
    exc::rethrow_with_trace("Failed to encrypt block [%1] under the key set [%2].", fibBlockId, m_keySetId->ToString(),
                            e);
  }
}

std::uint64_t CItemBlockEncryption::TakeStoredBlock(CBlocksStore& store, std::uint64_t storageBlockId,
                                                    io::block::keyset_id_ptr_t& keySetId,
                                                    const std::shared_ptr<io::ICompressor>& compressor, bool dedup,
                                                    std::uint64_t fibBlockId) {
  if (!Converts(keySetId)) {
    // Nothing is read or written on this path. For storage block 7 already under the policy's key
    // set, block 7 gains one reference and 7 is returned.
    store.AddBlockRef(storageBlockId, 1);
    return storageBlockId;
  }
  // A reference would leave the item holding a block that is not under its key set: it gets a
  // copy that is.
  const io::block::data_block_ref_t stored =
      ForStore(store.ReadBlock(storageBlockId, false), compressor.get(), fibBlockId);
  // The source block gains no reference here; the entry takes the id that the write returns.
  const std::uint64_t id = store.WriteBlock(stored, compressor, dedup, 1);
  // Set only after the write has succeeded, so a failure leaves the caller's key set id as it was.
  keySetId = stored->GetKeySetIdPtr();
  return id;
}

}  // namespace stglib::tstg
