// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/synthesized/storage/real_data_cursor.h"

#include "core/exc/exceptions.h"

namespace stglib::synthesized::storage {

// Steps through the record map of a real data meta from the lowest virtual offset up, giving each
// record as a virtual range and its place in the file. The iterators point into the map that
// m_meta keeps alive, and the getters dereference the current one, so IsEnd must be false before
// they are called.
CRealDataCursor::CRealDataCursor(std::shared_ptr<const CRealDataMeta> meta)
    : m_meta(std::move(meta)), m_current(m_meta->GetRecords().begin()), m_end(m_meta->GetRecords().end()) {}

bool CRealDataCursor::IsEnd() const { return m_current == m_end; }

void CRealDataCursor::MoveNext() {
  if (m_current == m_end) throw exc::runtime_exc_t("Unable to move real data cursor forward. Data end was reached.");
  ++m_current;
}

std::uint64_t CRealDataCursor::GetAreaStart() const { return m_current->second.virtualOffset; }

std::uint64_t CRealDataCursor::GetAreaEnd() const {
  return m_current->second.virtualOffset + m_current->second.dataSize;
}

// Bounds v from below only; callers keep it under GetAreaEnd. With virtualOffset 100 and
// fileOffset 5000, v 130 gives 5030.
std::uint64_t CRealDataCursor::GetSourceOffset(std::uint64_t v) const {
  const SRealDataRecord& record = m_current->second;
  if (v < record.virtualOffset) throw exc::runtime_exc_t("Requested real data offset is less than area offset.");
  return v - record.virtualOffset + record.fileOffset;
}

}  // namespace stglib::synthesized::storage
