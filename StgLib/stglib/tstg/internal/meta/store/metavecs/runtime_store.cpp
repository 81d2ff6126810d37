// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/runtime_store.h"

#include <cstring>
#include "StgLib/stglib/tstg/internal/meta/banks/bank.h"
#include "StgLib/stglib/tstg/internal/meta/banks/bank_factory.h"
#include "StgLib/stglib/tstg/internal/meta/banks/banks_pool.h"
#include "StgLib/stglib/tstg/internal/meta/banks/pages_allocator.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/stg_format.h"

#include "core/exc/rethrow.h"

namespace stglib::tstg {

// Copies the storage end and the references out of the record, so later changes through the record
// pointers leave the snapshot untouched.
CMetaRoots::CMetaRoots(const SMetaSnapshot& snapshot) : m_eof(snapshot.storageEof), m_refs(snapshot.refs) {}

// Sets two parts of the record; CreateSnapshot fills in the bank count and the version.
void CMetaRoots::Save(SMetaSnapshot& snapshot) const {
  snapshot.storageEof = m_eof;
  snapshot.refs = m_refs;
}

CRuntimeStore::CRuntimeStore(std::uint64_t version, std::shared_ptr<CBanksPool> pool, std::shared_ptr<CMetaRoots> roots,
                             std::shared_ptr<IBankFactory> factory)
    : m_pool(std::move(pool)), m_roots(std::move(roots)), m_version(version) {
  // The three allocators share one pool and differ in the kind they pass. They use m_pool because
  // the parameter has been moved from.
  m_general = std::make_shared<CPagesAllocator>(m_pool, factory, kGeneralPagesKind);
  m_dedup = std::make_shared<CPagesAllocator>(m_pool, factory, kDedupPagesKind);
  m_crypto = std::make_shared<CPagesAllocator>(m_pool, factory, kCryptoPagesKind);
}

std::shared_ptr<CRuntimeStore> CRuntimeStore::CreateFromSnapshot(const meta_snapshot_ptr_t& snapshot,
                                                                 const std::shared_ptr<IBankFactory>& factory) {
  auto pool = std::make_shared<CBanksPool>(snapshot->banks);
  auto roots = std::make_shared<CMetaRoots>(snapshot->record);
  // The braces make a copy of the version, so make_shared binds its reference to that and not to
  // the record's field.
  return std::make_shared<CRuntimeStore>(std::uint64_t{snapshot->record.version}, std::move(pool), std::move(roots),
                                         factory);
}

std::shared_ptr<CRuntimeStore> CRuntimeStore::Clone(const meta_snapshot_ptr_t& snapshot,
                                                    const std::shared_ptr<IBankFactory>& factory,
                                                    const CAllocPos& pos) {
  try {
    auto pool = std::make_shared<CBanksPool>();
    // Banks are added in snapshot order, which keeps each bank's index.
    for (const auto& bank : snapshot->banks) pool->AddBank(factory->CreateReadonlyBank(bank));
    auto roots = std::make_shared<CMetaRoots>(snapshot->record);
    // Replaces the source's storage end, which the roots have just copied from the record.
    roots->SetEof(pos.GetPos());
    return std::make_shared<CRuntimeStore>(0, std::move(pool), std::move(roots), factory);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to create metadata clone.", e);
  }
}

meta_snapshot_ptr_t CRuntimeStore::CreateSnapshot() {
  try {
    auto snapshot = std::make_shared<CMetaSnapshot>();
    // Clears the record first, so fields not set below are written as zeros and not as leftover
    // bytes.
    std::memset(static_cast<void*>(&snapshot->record), 0, sizeof(snapshot->record));
    // Suspend fills the bank list, so the count can be taken only afterwards.
    m_pool->Suspend(snapshot->banks);
    snapshot->record.banksCount = static_cast<std::uint32_t>(snapshot->banks.size());
    m_roots->Save(snapshot->record);
    // m_version itself stays as it is until Resume(true). At version 7 the snapshot carries 8;
    // after Resume(false) the next one carries 8 again, unless SkipVersion has moved the store to
    // 8, which makes it 9.
    snapshot->record.version = m_versionFixed ? m_version : m_version + 1;
    return snapshot;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to create metadata snapshot.", e);
  }
}

void CRuntimeStore::Resume(bool committed) {
  try {
    m_pool->Resume(committed);
    m_roots->Resume(committed);
    // Comes last, so an exception from the pool or the roots leaves the version unchanged.
    if (committed && !m_versionFixed) ++m_version;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to Resume metadata snapshot.", e);
  }
}

void CRuntimeStore::SkipVersion() {
  if (!m_versionFixed) ++m_version;
}

// No method of the class lifts this again: from here on each snapshot carries this version, and
// Resume and SkipVersion leave it alone.
void CRuntimeStore::SetVersion(std::uint64_t version) {
  m_version = version;
  m_versionFixed = true;
}

std::uint64_t CRuntimeStore::GetBanksCount() const { return m_pool->GetBanksCount(); }

}  // namespace stglib::tstg
