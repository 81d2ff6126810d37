// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/internal/meta/store/stg_eof.h"

#include "StgLib/stglib/tstg/internal/meta/store/metavecs/runtime_store.h"

namespace stglib::tstg {

// Forwards the storage end operations to the metadata roots, so all holders of one roots object
// work on the same value.
void CStgEofImpl::Advance(std::uint64_t delta) { m_roots->AdvanceEof(delta); }

void CStgEofImpl::Set(std::uint64_t value) { m_roots->SetEof(value); }

std::uint64_t CStgEofImpl::Get() { return m_roots->GetEof(); }

}  // namespace stglib::tstg
