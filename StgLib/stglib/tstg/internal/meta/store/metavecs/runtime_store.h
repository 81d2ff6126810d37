// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>

#include "StgLib/stglib/tstg/internal/meta/records/slot_hdr.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/meta_snapshot.h"

namespace stglib::tstg {

class CAllocPos;
class CBanksPool;
class CPagesAllocator;
class IBankFactory;

// The storage end and the three root records of a storage's metadata: the
// 88-byte object references of a snapshot record, byte for byte. The roots
// never interpret the records: their owners (directory, blocks store, crypto
// store) get the record's address and change it in place.
class CMetaRoots {
 public:
  explicit CMetaRoots(const SMetaSnapshot& snapshot);

  // Storage end and object references into the record.
  void Save(SMetaSnapshot& snapshot) const;

  std::uint64_t GetEof() const { return m_eof; }
  void SetEof(std::uint64_t eof) { m_eof = eof; }
  void AdvanceEof(std::uint64_t delta) { m_eof += delta; }

  // Valid while the roots live.
  SDirRootRef* GetRootFolderHdrRec() { return &m_refs.dirRoot; }
  SBlocksStoreRef* GetBlocksStoreHdrRec() { return &m_refs.blocksStore; }
  SCryptoStoreRef* GetCryptoStoreHdrRec() { return &m_refs.cryptoStore; }

  void Resume(bool /*committed*/) {}

 private:
  std::uint64_t m_eof;
  SObjectRefs m_refs;
};

// The live metadata of one storage between two commits: the banks pool, the
// pages allocators of bank kinds 0 (directory, block descriptors, free-blocks
// index), 1 (dedup index) and 2 (crypto store), the roots and the version.
// Pages of different kinds never share a bank.
//
// No lock: one thread uses a storage's metadata at a time. Between
// CreateSnapshot and Resume the pool is suspended and every page access
// fails at once instead of waiting.
class CRuntimeStore {
 public:
  static constexpr std::uint8_t kGeneralPagesKind = 0;
  static constexpr std::uint8_t kDedupPagesKind = 1;
  static constexpr std::uint8_t kCryptoPagesKind = 2;

  CRuntimeStore(std::uint64_t version, std::shared_ptr<CBanksPool> pool, std::shared_ptr<CMetaRoots> roots,
                std::shared_ptr<IBankFactory> factory);

  static std::shared_ptr<CRuntimeStore> CreateFromSnapshot(const meta_snapshot_ptr_t& snapshot,
                                                           const std::shared_ptr<IBankFactory>& factory);
  // The target storage's copy of a snapshot: bank i is a view of the
  // snapshot's bank i (indexes, and so every stored page index, stay valid);
  // the storage end is the target's allocation position; version 0.
  static std::shared_ptr<CRuntimeStore> Clone(const meta_snapshot_ptr_t& snapshot,
                                              const std::shared_ptr<IBankFactory>& factory, const CAllocPos& pos);

  // Suspends the pool; the snapshot carries the next version (the same one
  // while the version is fixed).
  meta_snapshot_ptr_t CreateSnapshot();
  // Ends the suspension; committed advances the version unless it is fixed.
  void Resume(bool committed);

  std::shared_ptr<CPagesAllocator> GetPagesAllocator() const { return m_general; }
  std::shared_ptr<CPagesAllocator> GetDedupPagesAllocator() const { return m_dedup; }
  std::shared_ptr<CPagesAllocator> GetCryptoPagesAllocator() const { return m_crypto; }
  std::shared_ptr<CMetaRoots> GetMetaRoots() const { return m_roots; }
  std::shared_ptr<CBanksPool> GetBanksPool() const { return m_pool; }

  std::uint64_t GetVersion() const { return m_version; }
  // After a commit that failed once it had begun writing a slot: the
  // version it wrote is never used again for other contents (unless fixed).
  void SkipVersion();
  // Fixes the version: snapshots carry it and commits leave it.
  void SetVersion(std::uint64_t version);
  std::uint64_t GetBanksCount() const;

 private:
  std::shared_ptr<CBanksPool> m_pool;
  std::shared_ptr<CPagesAllocator> m_general;
  std::shared_ptr<CPagesAllocator> m_dedup;
  std::shared_ptr<CPagesAllocator> m_crypto;
  std::shared_ptr<CMetaRoots> m_roots;
  std::uint64_t m_version;
  bool m_versionFixed = false;
};

}  // namespace stglib::tstg
