// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>

#include "StgLib/stglib/synthesized/storage/area_cursor.h"
#include "StgLib/stglib/synthesized/storage/runtime_metadata.h"

namespace stglib::synthesized::storage {

// Walks the real data records in virtual offset order. Holds the records' owner.
class CRealDataCursor : public IAreaCursor {
 public:
  explicit CRealDataCursor(std::shared_ptr<const CRealDataMeta> meta);
  bool IsEnd() const override;
  void MoveNext() override;
  std::uint64_t GetAreaStart() const override;
  std::uint64_t GetAreaEnd() const override;
  std::uint64_t GetSourceOffset(std::uint64_t v) const override;

 private:
  std::shared_ptr<const CRealDataMeta> m_meta;
  CRealDataMeta::records_t::const_iterator m_current;
  CRealDataMeta::records_t::const_iterator m_end;
};

}  // namespace stglib::synthesized::storage
