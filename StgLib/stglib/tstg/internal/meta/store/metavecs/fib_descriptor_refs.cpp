// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/fib_descriptor_refs.h"

#include "logging/channels.h"

namespace stglib::tstg {

CFibDescriptorCachedRef::~CFibDescriptorCachedRef() {
  if (m_modified) logging::channels::stg().error("A changed FIB block descriptor was dropped without being committed.");
}

CAccessor4FibBlockDescriptorRW CFibDescriptorCachedRef::GetMutable() {
  m_modified = true;
  return *m_copy;
}

void CFibDescriptorCachedRef::Commit() {
  if (!m_modified) return;
  m_sink->Update(*m_copy);
  m_modified = false;
}

}  // namespace stglib::tstg
