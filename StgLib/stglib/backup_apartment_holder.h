// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace backup {

// The kinds of backup apartment; other values are shown as their number.
enum EBackupApartmentType : std::int32_t {
  EBackupApartmentMta = 0,
  EBackupApartmentSta = 1,
  EBackupApartmentWanCache = 2,
};

// "MTA", "STA", "WANCache", else the decimal number.
std::string GetBackupApartmentTypeName(std::int32_t type);

// What the storage library context asks of the backup apartment it holds. The apartments
// themselves (backup::IBackupApartment) live in the backup write path above the storage library.
class IBackupApartmentBase {
 public:
  IBackupApartmentBase() = default;
  IBackupApartmentBase(const IBackupApartmentBase&) = delete;
  IBackupApartmentBase& operator=(const IBackupApartmentBase&) = delete;
  virtual ~IBackupApartmentBase() = default;

  virtual std::int32_t GetType() = 0;
  // Closes every storage the apartment keeps open.
  virtual void CloseAllStgs() = 0;
  // Puts a new empty storages cache in place of the apartment's own.
  virtual void ResetStgsCache() = 0;
};

}  // namespace backup

namespace stglib {

// The process's current backup apartment. Apartments are made by the maker the backup write path
// installs at start-up (backup::InstallBackupApartmentMaker); before that, making one fails with
// "No backup apartment maker is installed.".
//
// One recursive mutex guards the held pointer: the apartment a call makes or resets may call back
// into the holder on the same thread.
class CBackupApartmentHolder {
 public:
  using apartment_ptr_t = std::shared_ptr<backup::IBackupApartmentBase>;
  using maker_t = std::function<apartment_ptr_t(std::int32_t type)>;

  // Process-wide, kept across contexts; an empty maker uninstalls. Any thread may install.
  static void InstallMaker(maker_t maker);
  // A new apartment of the type from the installed maker.
  static apartment_ptr_t Create(std::int32_t type);

  CBackupApartmentHolder() = default;
  CBackupApartmentHolder(const CBackupApartmentHolder&) = delete;
  CBackupApartmentHolder& operator=(const CBackupApartmentHolder&) = delete;

  // The current apartment; an empty holder first makes and keeps the default (multi-threaded) one.
  apartment_ptr_t GetMtaBackupApartment();
  // The old apartment is released first; a caller that kept a copy goes on using it.
  void SetBackupApartment(apartment_ptr_t apartment);
  bool HasBackupApartment() const;
  // Nothing when no apartment is held.
  void ResetApartmentStgsCache();

 private:
  // The apartment is released before the mutex goes.
  mutable std::recursive_mutex m_mutex;
  apartment_ptr_t m_apartment;
};

}  // namespace stglib
