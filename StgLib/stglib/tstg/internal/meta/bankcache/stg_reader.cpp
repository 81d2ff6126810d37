// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/internal/meta/bankcache/stg_reader.h"

#include "StgLib/stglib/shared/stgfile/stg_file.h"
#include "StgLib/stglib/tstg_exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/format.h"

namespace stglib::tstg {

void CStgReader::Read(std::uint64_t offset, void* buffer, std::uint64_t size) {
  try {
    const std::shared_ptr<shared::IStgFile> target = m_target.lock();
    if (!target) throw exc::runtime_exc_t("Storage was closed.");
    // Bank copies past the end of a cut file are damage, not a failing
    // read: the bank's other copies are still worth trying.
    const std::uint64_t fileSize = target->GetFileSize();
    if (offset > fileSize || fileSize - offset < size)
      throw CMetaCorruptedExc(util::str_format(
          "Bank copy lies beyond the end of the storage file. Offset: [%1]. Size: [%2]. File size: [%3].", offset, size,
          fileSize));
    target->Read(offset, buffer, size);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to read data from storage file.", e);
  }
}

}  // namespace stglib::tstg
