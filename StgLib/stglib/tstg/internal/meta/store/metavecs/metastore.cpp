// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/metastore.h"

#include <algorithm>
#include <optional>

#include "StgLib/stglib/shared/stgfile/stg_file.h"
#include "StgLib/stglib/shared/util/meta_dump.h"
#include "StgLib/stglib/stg_lib_context.h"
#include "StgLib/stglib/tstg/internal/meta/bankcache/bank_factory.h"
#include "StgLib/stglib/tstg/internal/meta/bankcache/meta_flush_condition.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/meta_freezer.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/runtime_store.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/snapshot_slot.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/stg_format.h"
#include "StgLib/stglib/tstg_exceptions.h"
#include "core/exc/rethrow.h"
#include "core/perf/event_ids.h"
#include "core/perf/perf_event.h"
#include "core/util/format.h"
#include "logging/channels.h"
#include "logging/trace.h"

namespace stglib::tstg {

namespace {

// A corrupted slot counts as holding version 0; a slot without snapshot comes last.
bool NewerFirst(const std::shared_ptr<CSnapshotSlot>& a, const std::shared_ptr<CSnapshotSlot>& b) {
  if (a->ContainsSnapshot() != b->ContainsSnapshot()) return a->ContainsSnapshot();
  // Two slots without a snapshot compare as equal, which the sort needs for a consistent order,
  // and neither is asked for a version.
  if (!a->ContainsSnapshot()) return false;
  return a->GetVersion() > b->GetVersion();
}

// The order in which a commit writes the slots: first those that hold no
// whole snapshot on disk, then the sound ones, oldest first, so that while
// a slot is written the newest sound copy is never the one being torn. (In
// slot order the loaded, newest slot came first: an interrupted commit could
// leave only an older or a torn slot behind.)
CMetaStore::slots_t WriteOrder(const CMetaStore::slots_t& slots) {
  // Sorts a copy of the pointers, so the order of the store's own slot list does not change with
  // each commit.
  CMetaStore::slots_t order(slots);
  std::stable_sort(order.begin(), order.end(),
                   [](const std::shared_ptr<CSnapshotSlot>& a, const std::shared_ptr<CSnapshotSlot>& b) {
                     if (a->IsSoundOnDisk() != b->IsSoundOnDisk()) return !a->IsSoundOnDisk();
                     // Slots that are not sound rank equal and keep their relative order; their
                     // versions are not consulted.
                     if (!a->IsSoundOnDisk()) return false;
                     // With sound slots at versions 6 and 7, the one holding 6 is written first,
                     // and 7 stays readable until that write is over.
                     return a->GetVersion() < b->GetVersion();
                   });
  return order;
}

}  // namespace

CMetaStore::CMetaStore(std::shared_ptr<CRuntimeStore> store, std::shared_ptr<IMetaFlushCondition> flushCondition,
                       slots_t slots, std::string path, std::shared_ptr<shared::IStgFile> file)
    : m_store(std::move(store)),
      m_flushCondition(std::move(flushCondition)),
      m_slots(std::move(slots)),
      m_path(std::move(path)),
      m_file(std::move(file)) {}

// Takes the metadata limits from the library-wide context, so that context has to exist before a
// store is loaded or formatted. Load passes its delayedLoading flag as banksInPart.
std::shared_ptr<IBankFactory> CMetaStore::CreateBankFactory(const std::shared_ptr<shared::IStgFile>& file,
                                                            const CStgFormat& format, bool banksInPart) {
  return std::make_shared<bankcache::CBankFactory>(format.GetVersion(), file, CStgLibContext::Get()->GetMetaLimits(),
                                                   banksInPart);
}

// Opens the slots, orders them, and builds the runtime store from the best one. The same factory
// serves the snapshot loading and supplies the flush condition that IsFlushNeeded later asks.
std::shared_ptr<CMetaStore> CMetaStore::Load(const std::shared_ptr<CStgFormat>& format,
                                             const std::shared_ptr<shared::IStgFile>& file, CAllocPos& pos,
                                             bool delayedLoading) {
  try {
    logging::trace_t trace(logging::channels::stg(), "Loading metastore.");
    slots_t slots = EnumerateSlots(format, file, pos, delayedLoading);
    // ChooseSnapshot depends on this order: it loads the first usable slot it meets and judges
    // deferred loading by the front one.
    std::stable_sort(slots.begin(), slots.end(), NewerFirst);
    const auto factory = CreateBankFactory(file, *format, delayedLoading);
    auto store = ChooseSnapshot(slots, factory, *file, delayedLoading);
    auto result = std::make_shared<CMetaStore>(std::move(store), factory->GetFlushCondition(), std::move(slots),
                                               file->GetPathText(), file);
    trace.finish_quietly();
    return result;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to load metastore", e);
  }
}

CMetaStore::slots_t CMetaStore::EnumerateSlots(const std::shared_ptr<CStgFormat>& format,
                                               const std::shared_ptr<shared::IStgFile>& file, CAllocPos& pos,
                                               bool readOnly) {
  try {
    logging::trace_t trace(logging::channels::stg(), "Enumerating instances of metadata stored on disk.");
    // The size is read once, before the loop, so both slots are opened against the same value.
    // Outside read-only use no size is passed at all.
    const std::optional<std::uint64_t> readOnlyFileSize =
        readOnly ? std::optional<std::uint64_t>(file->GetFileSize()) : std::nullopt;
    slots_t slots;
    for (int i = 0; i < 2; ++i) {
      auto slot = CSnapshotSlot::Open(format, file, pos, readOnlyFileSize);
      if (slot->ContainsSnapshot())
        logging::channels::stg().trace(util::str_format("Version of the metadata stored in slot [%1]: [%2].",
                                                        slot->GetOffset(), slot->GetVersion()));
      else
        logging::channels::stg().warning(
            util::str_format("Slot corrupted or does not contain metadata. Slot: [%1].", slot->GetOffset()));
      // A slot without usable metadata is kept in the list. ChooseSnapshot passes over it, and a
      // later commit can write a whole snapshot into it again.
      slots.push_back(std::move(slot));
    }
    trace.finish_quietly();
    return slots;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to enumerate metadata instances available on disk.", e);
  }
}

// Loads the first usable slot and uses the remaining ones only as a check on it. With versions 9
// and 8, slot 9 is loaded and 8 is skipped with a warning; if loading 9 reports corruption, 8 is
// loaded instead.
std::shared_ptr<CRuntimeStore> CMetaStore::ChooseSnapshot(const slots_t& slots,
                                                          const std::shared_ptr<IBankFactory>& factory,
                                                          shared::IStgFile& file, bool delayedLoading) {
  // Deferred loading needs a usable front slot and, by the loop below, the same version in each
  // further slot. Versions 9 and 9 allow it; 9 and 8 turn it off, so the snapshot is then loaded
  // in full.
  bool deferred =
      delayedLoading && !slots.empty() && slots.front()->ContainsSnapshot() && !slots.front()->IsCorrupted();
  // A further slot without a snapshot has no version to compare: it turns
  // deferred loading off instead of failing the load.
  for (std::size_t i = 1; deferred && i < slots.size(); ++i)
    deferred = slots[i]->ContainsSnapshot() && slots[i]->GetVersion() == slots.front()->GetVersion();
  const std::uint64_t size = file.GetFileSize();
  meta_snapshot_ptr_t loaded;
  for (const auto& slot : slots) {
    if (!slot->ContainsSnapshot() || slot->IsCorrupted()) {
      logging::channels::stg().trace(
          util::str_format("Skipping slot [%1] because it does not contain metadata snapshot or snapshot corrupted.",
                           slot->GetOffset()));
      continue;
    }
    try {
      // A difference between the file size and the recorded end is only logged, in either
      // direction; it does not rule the slot out.
      const std::uint64_t eof = slot->GetEof();
      if (size < eof)
        logging::channels::stg().warning(util::str_format(
            "Actual storage size [%1] is less than EOF [%2] set in snapshot slot [%3]", size, eof, slot->GetOffset()));
      else if (size > eof)
        logging::channels::stg().trace(
            util::str_format("Actual storage size [%1] is greater than EOF [%2] set in snapshot slot [%3]", size, eof,
                             slot->GetOffset()));
      // Stays true until one load succeeds, so a slot whose load threw leaves the next one to be
      // tried as the source, not as a check.
      if (!loaded) {
        loaded = slot->LoadSnapshot(factory, deferred);
      } else if (!file.IsMetaVerificationDisabled()) {
        // Only a slot of the loaded version can be expected to match it, so a slot of another
        // version is not compared.
        if (slot->GetVersion() != loaded->record.version)
          logging::channels::stg().warning(util::str_format(
              "Snapshot in slot [%1] has version [%2]. Loaded metadata has version [%3]. Skipping slot.",
              slot->GetOffset(), slot->GetVersion(), std::uint64_t{loaded->record.version}));
        else
          slot->VerifySnapshot(loaded, deferred);
      }
    } catch (const CMetaCorruptedExc& e) {
      // Corruption costs only this slot: the loop goes on, and a snapshot already loaded is kept
      // even if verifying a later slot fails. Exceptions of other types leave the loop and end the
      // load.
      logging::channels::stg().warning(e.what());
    }
  }
  if (!loaded) throw CMetaCorruptedExc("All instances of the storage metadata are corrupted.");
  return CRuntimeStore::CreateFromSnapshot(loaded, factory);
}

// Builds an empty store: two new slots and a snapshot at version 0 with no banks. Commit is not
// called here.
std::shared_ptr<CMetaStore> CMetaStore::Format(const std::shared_ptr<CStgFormat>& format,
                                               const std::shared_ptr<shared::IStgFile>& file, CAllocPos& pos) {
  try {
    slots_t slots;
    slots.push_back(CSnapshotSlot::Create(format, file, pos));
    slots.push_back(CSnapshotSlot::Create(format, file, pos));
    auto snapshot = std::make_shared<CMetaSnapshot>();
    snapshot->record.version = 0;
    // Read after both slots were created with the same pos, so the recorded end takes account of
    // them. Creating a slot later would leave this value out of date.
    snapshot->record.storageEof = pos.GetPos();
    snapshot->record.banksCount = 0;
    const auto factory = CreateBankFactory(file, *format);
    auto store = CRuntimeStore::CreateFromSnapshot(snapshot, factory);
    return std::make_shared<CMetaStore>(std::move(store), factory->GetFlushCondition(), std::move(slots),
                                        file->GetPathText(), file);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Unable to format storage metadata.", e);
  }
}

// Differs from Format in where the store comes from: it is cloned from the source snapshot instead
// of starting empty.
std::shared_ptr<CMetaStore> CMetaStore::FormatClone(const std::shared_ptr<CStgFormat>& format,
                                                    const std::shared_ptr<shared::IStgFile>& file, CAllocPos& pos,
                                                    const meta_snapshot_ptr_t& source) {
  try {
    slots_t slots;
    slots.push_back(CSnapshotSlot::Create(format, file, pos));
    slots.push_back(CSnapshotSlot::Create(format, file, pos));
    const auto factory = CreateBankFactory(file, *format);
    // The clone continues with the pos that the two slots have already used, so the slots must be
    // created first.
    auto store = CRuntimeStore::Clone(source, factory, pos);
    return std::make_shared<CMetaStore>(std::move(store), factory->GetFlushCondition(), std::move(slots),
                                        file->GetPathText(), file);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Unable to format storage metadata (clone).", e);
  }
}

// Reserves room in the slots, freezes the store, flushes the file, writes the one frozen snapshot
// into each slot and then ends the freeze as committed. An error at any step is rethrown with the
// storage path added.
void CMetaStore::Commit(bool log, const std::string& reason, const std::shared_ptr<crypto::CKeySetId>& keySet) {
  try {
    logging::trace_t trace(!log, logging::channels::stg(), "Committing metadata.");
    if (perf::IsPerfLogEnabled()) perf::LogPerfEvent(perf::kEvtMetaCommitEnter);
    // Has to come before the freezer, whose constructor takes the snapshot: changes that reserving
    // makes to the store must be in place by then. A failure here has touched no slot, so it does
    // not skip a version.
    for (const auto& slot : m_slots) slot->ReserveBanks(*m_store);
    bool slotWritten = false;
    try {
      // Destroyed before Resume(true) only when a write failed: the freeze
      // then ends as not committed.
      CMetaFreezer freezer(m_store);
      // Earlier writes to the file are flushed before any slot is updated, so that a slot does not
      // reach the disk ahead of the data it describes.
      m_file->Flush();
      for (const auto& slot : WriteOrder(m_slots)) {
        // Set before the call, not after it, because an update that throws may already have
        // changed part of the slot.
        slotWritten = true;
        slot->UpdateSnapshot(freezer.GetSnapshot(), keySet);
      }
      // Reached only when every slot was written. If this call itself throws, the freezer has
      // already given up its snapshot, so its destructor does not resume a second time, and the
      // handler below still skips the version.
      freezer.Resume(true);
    } catch (const std::exception&) {
      // A slot may now hold this version: the next commit, with other
      // contents, takes the one after it, so that two slots of one version
      // always hold one snapshot (delayed loading relies on it).
      if (slotWritten) m_store->SkipVersion();
      // The freezer went out of scope before this handler ran, so the store was no longer frozen
      // when the version was skipped.
      throw;
    }
    if (log)
      logging::channels::stg().info(
          util::str_format("Metadata were committed. Reason: [%1]. Version: [%2]. Storage: [%3]. Banks number: [%4]. ",
                           reason, m_store->GetVersion(), m_path, m_store->GetBanksCount()));
    // Logged on success only; a commit that throws leaves its enter event without this
    // counterpart.
    if (perf::IsPerfLogEnabled()) perf::LogPerfEvent(perf::kEvtMetaCommitExit);
    trace.finish_ok();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to flush storage metadata. Storage: [%1].", m_path, e);
  }
}

// A store built without a flush condition never asks for a flush.
bool CMetaStore::IsFlushNeeded() const { return m_flushCondition && m_flushCondition->IsFlushNeeded(); }

// Writes each slot as a parenthesised block, its contents one indent level deeper than the
// brackets.
void CMetaStore::Dump(const CDumpIndent& indent, std::ostream& out) const {
  const CDumpIndent inner(indent, 1);
  for (const auto& slot : m_slots) {
    out << indent.GetText() << "(" << '\n';
    slot->Dump(inner, out);
    out << indent.GetText() << ")" << '\n';
  }
}

// Each slot adds its own areas to the caller's list. The result is the number of slots, not the
// number of areas added.
std::uint64_t CMetaStore::CollectMetaAreas(std::list<std::pair<std::uint64_t, std::uint64_t>>& areas) const {
  for (const auto& slot : m_slots) slot->CollectMetaAreas(areas);
  return m_slots.size();
}

// Appends one entry per corrupted slot and leaves what the caller already collected in place. The
// text does not say which slot is meant, so two bad slots give two equal entries.
void CMetaStore::CheckSlots(std::vector<std::string>& problems) const {
  for (const auto& slot : m_slots)
    if (slot->IsCorrupted()) problems.emplace_back("Metadata slot is corrupted.");
}

}  // namespace stglib::tstg
