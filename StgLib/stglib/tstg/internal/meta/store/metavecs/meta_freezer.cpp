// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/meta_freezer.h"

#include <exception>
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/runtime_store.h"

#include "core/exc/exceptions.h"
#include "logging/channels.h"

namespace stglib::tstg {

CMetaFreezer::CMetaFreezer(std::shared_ptr<CRuntimeStore> store)
    : m_store(std::move(store)), m_snapshot(m_store->CreateSnapshot()) {}

CMetaFreezer::~CMetaFreezer() {
  if (!m_snapshot) return;
  try {
    ResumeFrozen(false);
  } catch (const std::exception& e) {
    logging::channels::stg().error_exc("Failed to destroy meta freezer.", e);
  }
}

const meta_snapshot_ptr_t& CMetaFreezer::GetSnapshot() const {
  if (!m_snapshot) throw exc::runtime_exc_t("Metadata is not suspended.");
  return m_snapshot;
}

void CMetaFreezer::Resume(bool committed) {
  if (!m_snapshot) throw exc::runtime_exc_t("Metadata were not suspended early.");
  ResumeFrozen(committed);
}

void CMetaFreezer::ResumeFrozen(bool committed) {
  // Dropped first: a failure below must not leave a second resume possible.
  const meta_snapshot_ptr_t snapshot = std::move(m_snapshot);
  m_snapshot.reset();
  // The pool is resumed whatever a bank says, so the store never stays frozen.
  std::exception_ptr first;
  for (const auto& bank : snapshot->banks) {
    try {
      bank->PublishLocations(committed);
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  }
  m_store->Resume(committed);
  if (first) std::rethrow_exception(first);
}

}  // namespace stglib::tstg
