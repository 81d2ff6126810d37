// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/vec_hdrs.h"

#include "StgLib/stglib/tstg/internal/meta/store/metavecs/meta_table_descriptor.h"

namespace stglib::tstg {

// Forwards each header access to the descriptor record at the table index, reading through
// GetRecordRO and changing the count through GetRecordRW, so no copy of either field is kept here.
std::uint64_t CRecordVecHdr::GetRootPage() { return m_tables->GetRecordRO(m_tableIndex)->rootPage; }

std::uint64_t CRecordVecHdr::GetSize() { return m_tables->GetRecordRO(m_tableIndex)->recordCount; }

void CRecordVecHdr::SetSize(std::uint64_t size) { m_tables->GetRecordRW(m_tableIndex)->recordCount = size; }

}  // namespace stglib::tstg
