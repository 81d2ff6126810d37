#include "StgLib/stglib/tstg/internal/meta/bankcache/stg_reader.h"

#include "StgLib/stglib/shared/stg_file.h"
#include "core/exc/rethrow.h"

namespace stglib::tstg {

void CStgReader::Read(std::uint64_t offset, void* buffer, std::uint64_t size) {
  try {
    const std::shared_ptr<shared::IStgFile> target = m_target.lock();
    if (!target) throw exc::runtime_exc_t("Storage was closed.");
    target->Read(offset, buffer, size);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to read data from storage file.", e);
  }
}

}  // namespace stglib::tstg
