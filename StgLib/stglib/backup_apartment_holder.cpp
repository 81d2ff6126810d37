// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/backup_apartment_holder.h"

#include "core/exc/exceptions.h"
#include "core/util/format.h"

namespace backup {

std::string GetBackupApartmentTypeName(std::int32_t type) {
  switch (type) {
    case EBackupApartmentMta:
      return "MTA";
    case EBackupApartmentSta:
      return "STA";
    case EBackupApartmentWanCache:
      return "WANCache";
    default:
      return util::to_str(type);
  }
}

}  // namespace backup

namespace stglib {

namespace {

struct maker_slot_t {
  std::mutex lock;
  CBackupApartmentHolder::maker_t maker;
};

// A function-local static: it exists before the first install, whichever library asks first.
maker_slot_t& MakerSlot() {
  static maker_slot_t slot;
  return slot;
}

}  // namespace

void CBackupApartmentHolder::InstallMaker(maker_t maker) {
  const std::lock_guard<std::mutex> lock(MakerSlot().lock);
  MakerSlot().maker = std::move(maker);
}

CBackupApartmentHolder::apartment_ptr_t CBackupApartmentHolder::Create(std::int32_t type) {
  maker_t maker;
  {
    const std::lock_guard<std::mutex> lock(MakerSlot().lock);
    maker = MakerSlot().maker;
  }
  // Called outside the slot's lock: an apartment's constructor may take locks of its own.
  if (!maker) throw exc::runtime_exc_t("No backup apartment maker is installed.");
  return maker(type);
}

CBackupApartmentHolder::apartment_ptr_t CBackupApartmentHolder::GetMtaBackupApartment() {
  const std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (!m_apartment) m_apartment = Create(backup::EBackupApartmentMta);
  return m_apartment;
}

void CBackupApartmentHolder::SetBackupApartment(apartment_ptr_t apartment) {
  const std::lock_guard<std::recursive_mutex> lock(m_mutex);
  // The old apartment goes before the new one is in place: it may still close storages the new
  // one is about to open.
  m_apartment.reset();
  m_apartment = std::move(apartment);
}

bool CBackupApartmentHolder::HasBackupApartment() const {
  // Under the mutex: a shared pointer being replaced on another thread cannot be read safely.
  const std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return m_apartment != nullptr;
}

void CBackupApartmentHolder::ResetApartmentStgsCache() {
  const std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (m_apartment) m_apartment->ResetStgsCache();
}

}  // namespace stglib
