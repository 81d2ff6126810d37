// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>

#include "io/block/crypto_policy.h"
#include "io/block/data_block.h"

namespace io {
class ICompressor;
class ICrypter;
}  // namespace io
namespace crypto {
class CKeySetCollection;
}

namespace stglib::tstg {

class CBlocksStore;

// The encryption an item's record options ask for, kept by the item itself (internal FIB, patch,
// increment): an item whose policy encrypts under a key set stores only data blocks encrypted
// under that key set, whoever hands them over (the pipeline's encryptor, a recorder fed plain
// blocks, a copy of another item's blocks). A block under the policy's key set is stored as it
// comes; a plain one is brought to the item's compression, digested and encrypted; one under
// another key set is decrypted and encrypted again, as the pipeline's encryptor does under the
// same policy. The keys come from the runtime key store, where a writer keeps the key sets it
// encrypts with: a key set missing there, or held without its keys, refuses the block before
// anything is stored. A policy without a key set (none, or decryption) leaves blocks as they come.
//
// Blocks that need nothing cost one key-set comparison. One per item object, used by the item's
// one caller at a time.
class CItemBlockEncryption {
 public:
  explicit CItemBlockEncryption(const io::block::crypto_policy_t& policy);
  ~CItemBlockEncryption();
  CItemBlockEncryption(const CItemBlockEncryption&) = delete;
  CItemBlockEncryption& operator=(const CItemBlockEncryption&) = delete;

  // Whether a block under that key set (null: plain) is converted before it is stored.
  bool Converts(const io::block::keyset_id_ptr_t& keySetId) const;
  // The block to hand to the blocks store as FIB block `fibBlockId`: the given one when Converts
  // is false for it, else a new block under the policy's key set (the given one is not changed).
  io::block::data_block_ref_t ForStore(const io::block::data_block_ref_t& block, io::ICompressor* compressor,
                                       std::uint64_t fibBlockId);
  // One reference of the stored block `storageBlockId`, whose key set is `keySetId`, for an entry
  // of the item: the block itself when Converts is false, else a new block of the same content
  // written under the policy's key set. Returns the storage block id the entry takes and sets
  // `keySetId` to its key set.
  std::uint64_t TakeStoredBlock(CBlocksStore& store, std::uint64_t storageBlockId, io::block::keyset_id_ptr_t& keySetId,
                                const std::shared_ptr<io::ICompressor>& compressor, bool dedup,
                                std::uint64_t fibBlockId);

 private:
  // Puts a copy of the runtime key store's key set with its keys into the crypters' collection;
  // false when the store has no such key set or holds it without keys.
  bool Unlock(const crypto::CKeySetId& id);
  io::ICrypter& Encrypter();
  io::ICrypter& Decrypter();

  // Null when the policy encrypts under no key set.
  io::block::keyset_id_ptr_t m_keySetId;
  std::shared_ptr<crypto::CKeySetCollection> m_keySets;
  std::shared_ptr<io::ICrypter> m_encrypter;
  std::shared_ptr<io::ICrypter> m_decrypter;
};

}  // namespace stglib::tstg
