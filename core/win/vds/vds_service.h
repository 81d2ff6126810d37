// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/exc/com_exc.h"
#include "core/win/vds/vds_interfaces.h"

namespace win::vds {

// A failed call of the disk service: the service's own text for the
// HRESULT first, then the message. Travels as exc::com_exc_t.
class CVdsException : public exc::com_exc_t {
 public:
  CVdsException(std::int32_t hresult, const std::string& message);
  CVdsException(const CVdsException&) = default;
  CVdsException& operator=(const CVdsException&) = default;

  std::shared_ptr<exc::exc_base_t> clone() const override;
  [[noreturn]] void rethrow() const override;
};

// The text "vdsutil.dll" has for the HRESULT followed by " VDS error code:
// 0x<8 digits>", or the generic COM text where it has none.
std::string GetVdsErrorText(std::int32_t hresult);

// A disk of the service. Holds its interface reference for its life.
class CVdsDisk {
 public:
  // Takes the reference.
  explicit CVdsDisk(IVdsDisk* disk);
  ~CVdsDisk();
  CVdsDisk(const CVdsDisk&) = delete;
  CVdsDisk& operator=(const CVdsDisk&) = delete;

  // Read afresh each time; the strings stay the object's until the next
  // read. "Failed to retrieve disk properties."
  const VDS_DISK_PROP& GetProperties();
  // The name property (the device path), empty when there is none.
  std::wstring GetName();
  // Through the disk's SAN mode; where that is not supported, through its
  // online interface.
  void TakeOffline();
  IVdsDisk* GetInterface() const { return m_disk; }

 private:
  IVdsDisk* m_disk;
  VDS_DISK_PROP m_properties{};
};

class CVdsProvider {
 public:
  // Asks the object for IVdsProvider ("IVdsProvider is not implemented.")
  // and releases the reference given.
  explicit CVdsProvider(IUnknown* object);
  virtual ~CVdsProvider();
  CVdsProvider(const CVdsProvider&) = delete;
  CVdsProvider& operator=(const CVdsProvider&) = delete;

  IVdsProvider* GetInterface() const { return m_provider; }

 private:
  IVdsProvider* m_provider = nullptr;
  VDS_PROVIDER_PROP m_properties{};
};

class CVdsSoftwareProvider : public CVdsProvider {
 public:
  // Takes the reference.
  explicit CVdsSoftwareProvider(IVdsSwProvider* provider);
  ~CVdsSoftwareProvider() override;

  IVdsSwProvider* GetSwInterface() const { return m_swProvider; }

 private:
  IVdsSwProvider* m_swProvider;
};

class CVdsPack {
 public:
  // Takes the reference.
  explicit CVdsPack(IVdsPack* pack);
  ~CVdsPack();
  CVdsPack(const CVdsPack&) = delete;
  CVdsPack& operator=(const CVdsPack&) = delete;

  IVdsPack* GetInterface() const { return m_pack; }

 private:
  IVdsPack* m_pack;
  VDS_PACK_PROP m_properties{};
};

using disk_map_t = std::map<std::uint32_t, std::shared_ptr<CVdsDisk>>;
using disk_list_t = std::vector<std::shared_ptr<CVdsDisk>>;

// The objects of an enumeration that have the wanted interface, in order;
// the others are logged and skipped. "Failed to fetch next object."
void EnumerateVdsObjects(IEnumVdsObject* objects, disk_list_t& disks);
void EnumerateVdsObjects(IEnumVdsObject* objects, std::vector<std::shared_ptr<CVdsSoftwareProvider>>& providers);
void EnumerateVdsObjects(IEnumVdsObject* objects, std::vector<std::shared_ptr<CVdsPack>>& packs);

// How a disk's name turns into its device type and number.
using device_number_query_t = std::function<bool(const std::wstring& path, std::uint32_t& type, std::uint32_t& number)>;

// Stores each disk or virtual disk under its device number, a later one
// replacing an earlier; others, and disks whose number cannot be read, are
// left out.
void MapDisksByDeviceNumber(const disk_list_t& disks, disk_map_t& map);
void MapDisksByDeviceNumber(const disk_list_t& disks, disk_map_t& map, const device_number_query_t& query);

// The disk service of the local machine, connected in the constructor.
// COM is initialised (multithreaded) on the creating thread for the
// object's life; the object is used on that thread.
class CVdsService {
 public:
  // "Cannot initialize COM runtime" (com_exc_t), then CVdsException with
  // "Failed to create instance of the VDS Loader.", "Failed to load VDS
  // service." or "Failed to initialize VDS service.".
  CVdsService();
  // Over a service already loaded, whose reference it takes; COM is left
  // as it is.
  explicit CVdsService(IVdsService* service);
  ~CVdsService();
  CVdsService(const CVdsService&) = delete;
  CVdsService& operator=(const CVdsService&) = delete;

  // "Failed to retrieve an enumeration of the specified providers."
  std::vector<std::shared_ptr<CVdsSoftwareProvider>> QuerySoftwareProviders();
  // The disks of every software provider's packs by device number, and the
  // unallocated disks by device number.
  void EnumeratePhysicalDrives(disk_map_t& packDisks, disk_map_t& unallocatedDisks);

 private:
  IVdsService* m_service = nullptr;
  bool m_comInitialised = false;
};

}  // namespace win::vds
