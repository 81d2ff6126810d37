// SPDX-License-Identifier: GPL-3.0-or-later
#include "backup/apartments/backup_apartment.h"

#include "StgLib/stglib/stg_lib_context.h"
#include "core/exc/exceptions.h"

namespace backup {

std::shared_ptr<IBackupApartment> GetCurrentBackupApartment() {
  const auto apartment = stglib::CStgLibContext::Get()->GetBackupApartment();
  auto current = std::dynamic_pointer_cast<IBackupApartment>(apartment);
  // Only this folder's maker makes apartments, so this holds unless another was set by hand.
  if (!current) throw exc::runtime_exc_t("The storage library context holds no backup apartment of the write path.");
  return current;
}

}  // namespace backup
