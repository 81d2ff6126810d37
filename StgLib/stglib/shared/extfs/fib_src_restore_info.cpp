// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/shared/extfs/fib_src_restore_info.h"

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/io/mem_stream.h"

namespace stglib::shared {

std::shared_ptr<CFibSrcRestoreInfo> CFibSrcRestoreInfo::Create() { return std::make_shared<CFibSrcRestoreInfo>(); }

ext_fib_identity_ptr_t CFibSrcRestoreInfo::GetUndirMeta() const {
  // The pointer itself is the presence mark: empty means the internal FIB copies no external one,
  // so callers test HasUndirMeta first or expect this to throw.
  if (!m_undirMeta)
    throw exc::runtime_exc_t("The storage item is not a backup copy of the external FIB: There is no undir meta-data.");
  return m_undirMeta;
}

std::string CFibSrcRestoreInfo::Describe() const {
  if (!m_undirMeta) return "Full copy of the internal FIB.";
  return "Full copy of the external FIB: " + m_undirMeta->ToString();
}

std::shared_ptr<cnt::array_t<char>> CFibSrcRestoreInfo::Serialize(const CFibSrcRestoreInfo& info) {
  try {
    io::mem_stream_tt<> stream;
    // The flag and the identity below hang on the same pointer, so a 1 is always followed by an
    // identity and a 0 ends the data. Deserialize reads in this same order, so a change here must
    // be made there too.
    stream.WriteValue(static_cast<std::uint32_t>(info.HasUndirMeta() ? 1 : 0));
    if (info.m_undirMeta) info.m_undirMeta->Serialize(stream);
    return stream.get_buffer();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to serialize FIB undir meta-data.", e);
  }
}

std::shared_ptr<CFibSrcRestoreInfo> CFibSrcRestoreInfo::Deserialize(const std::shared_ptr<cnt::array_t<char>>& buffer) {
  try {
    // An empty pointer is replaced by an empty array, so the stream is always built over a real
    // buffer.
    io::mem_stream_tt<> stream(buffer ? buffer : std::make_shared<cnt::array_t<char>>());
    auto info = Create();
    // The new object starts without an identity, so a zero flag needs no further step and nothing
    // after the flag is read.
    if (stream.ReadValue<std::uint32_t>() != 0) info->m_undirMeta = CExtFibIdentity::Deserialize(stream);
    return info;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to unserialize FIB undir meta-data.", e);
  }
}

}  // namespace stglib::shared
