// SPDX-License-Identifier: GPL-3.0-or-later
#include "backup/apartment_maker.h"

#include "StgLib/stglib/backup_apartment_holder.h"
#include "backup/apartments/backup_apartment.h"
#include "backup/apartments/mta/mta_apartment.h"
#include "backup/apartments/sta_backup_apartment.h"
#include "backup/apartments/wan_cache_backup_apartment.h"
#include "core/exc/exceptions.h"
#include "core/util/format.h"

namespace backup {

std::shared_ptr<IBackupApartment> CreateBackupApartment(std::int32_t type) {
  switch (type) {
    case EBackupApartmentMta:
      return std::make_shared<CMtaBackupApartment>();
    case EBackupApartmentSta:
      return std::make_shared<CStaBackupApartment>();
    case EBackupApartmentWanCache:
      return std::make_shared<CWanCacheBackupApartment>();
    default:
      throw exc::runtime_exc_t("Unsupported type of the backup apartment '%1'.", util::to_str(type));
  }
}

void InstallBackupApartmentMaker() {
  stglib::CBackupApartmentHolder::InstallMaker(
      [](std::int32_t type) -> stglib::CBackupApartmentHolder::apartment_ptr_t { return CreateBackupApartment(type); });
}

}  // namespace backup
