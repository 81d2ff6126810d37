// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/win/vds/vds_service.h"

#include <objbase.h>

#include <cstdio>

#include "core/log/line_sink.h"
#include "core/util/text_conv.h"
#include "core/win/vds/device_number.h"
#include "core/win/windows_api.h"

namespace win::vds {
namespace {

std::string Hex(std::int32_t hresult) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08x", static_cast<unsigned>(hresult));
  return text;
}

void FreeText(LPWSTR& text) {
  if (text != nullptr) CoTaskMemFree(text);
  text = nullptr;
}

void FreeProperties(VDS_DISK_PROP& properties) {
  FreeText(properties.pwszDiskAddress);
  FreeText(properties.pwszName);
  FreeText(properties.pwszFriendlyName);
  FreeText(properties.pwszAdaptorName);
  FreeText(properties.pwszDevicePath);
  properties = VDS_DISK_PROP{};
}

template <class I>
void Release(I*& object) {
  if (object != nullptr) object->Release();
  object = nullptr;
}

// A query that succeeds without handing out its enumeration has failed.
HRESULT Failure(HRESULT hr) { return FAILED(hr) ? hr : E_POINTER; }

// Releases the enumeration however the walk ends.
struct enum_holder_t {
  IEnumVdsObject* objects = nullptr;
  ~enum_holder_t() { Release(objects); }
};

template <class Wrapper, class Interface>
void Walk(IEnumVdsObject* objects, const IID& wanted, std::vector<std::shared_ptr<Wrapper>>& list) {
  for (;;) {
    IUnknown* object = nullptr;
    ULONG fetched = 0;
    const HRESULT hr = objects->Next(1, &object, &fetched);
    if (FAILED(hr)) throw CVdsException(hr, "Failed to fetch next object.");
    // S_FALSE, or an answer with nothing in it, ends the walk: a service
    // that keeps answering S_OK with no object would never end it.
    if (fetched == 0 || object == nullptr) {
      if (object != nullptr) object->Release();
      return;
    }
    Interface* typed = nullptr;
    const HRESULT asked = object->QueryInterface(wanted, reinterpret_cast<void**>(&typed));
    object->Release();
    if (FAILED(asked) || typed == nullptr) {
      logging::core_logs::general.info("Object does not implement required interface. Error code: '" + Hex(asked) +
                                       "'.");
    } else {
      list.push_back(std::make_shared<Wrapper>(typed));
    }
    if (hr == S_FALSE) return;
  }
}

}  // namespace

CVdsException::CVdsException(std::int32_t hresult, const std::string& message)
    : exc::com_exc_t(lines_t{}, GetVdsErrorText(hresult), message, hresult) {}

std::shared_ptr<exc::exc_base_t> CVdsException::clone() const { return std::make_shared<CVdsException>(*this); }

void CVdsException::rethrow() const { throw CVdsException(*this); }

std::string GetVdsErrorText(std::int32_t hresult) {
  const HMODULE library = LoadLibraryExW(L"vdsutil.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (library != nullptr) {
    wchar_t* text = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS,
                       library, static_cast<DWORD>(hresult), 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    FreeLibrary(library);
    if (length != 0 && text != nullptr) {
      std::wstring wide(text, length);
      LocalFree(text);
      while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r' || wide.back() == L' ')) wide.pop_back();
      return util::wstr_to_utf8_safe(wide) + " VDS error code: " + Hex(hresult);
    }
  }
  return exc::com_error_line(hresult);
}

CVdsDisk::CVdsDisk(IVdsDisk* disk) : m_disk(disk) {}

CVdsDisk::~CVdsDisk() {
  FreeProperties(m_properties);
  Release(m_disk);
}

const VDS_DISK_PROP& CVdsDisk::GetProperties() {
  FreeProperties(m_properties);
  const HRESULT hr = m_disk->GetProperties(&m_properties);
  if (FAILED(hr)) {
    // A failed call may still have handed out texts.
    FreeProperties(m_properties);
    throw CVdsException(hr, "Failed to retrieve disk properties.");
  }
  return m_properties;
}

std::wstring CVdsDisk::GetName() {
  const VDS_DISK_PROP& properties = GetProperties();
  return properties.pwszName != nullptr ? std::wstring(properties.pwszName) : std::wstring();
}

void CVdsDisk::TakeOffline() {
  IVdsDisk2* disk2 = nullptr;
  HRESULT hr = m_disk->QueryInterface(kIVdsDisk2, reinterpret_cast<void**>(&disk2));
  if (FAILED(hr) || disk2 == nullptr) throw CVdsException(hr, "IVdsDisk2 is not implemented.");
  hr = disk2->SetSANMode(FALSE);
  Release(disk2);
  if (hr == E_NOINTERFACE) {
    IVdsDiskOnline* online = nullptr;
    if (FAILED(m_disk->QueryInterface(kIVdsDiskOnline, reinterpret_cast<void**>(&online))) || online == nullptr) {
      throw CVdsException(E_NOINTERFACE, "Neither IVdsDIskOnline nor IVdsDisk2 are supported.");
    }
    hr = online->Offline();
    Release(online);
    if (FAILED(hr)) throw CVdsException(hr, "Failed to take disk offline.");
    return;
  }
  if (FAILED(hr)) throw CVdsException(hr, "Failed to take disk offline via IVdsDisk2::SetSANMode");
}

CVdsProvider::CVdsProvider(IUnknown* object) {
  const HRESULT hr = object->QueryInterface(kIVdsProvider, reinterpret_cast<void**>(&m_provider));
  object->Release();
  if (FAILED(hr) || m_provider == nullptr) {
    m_provider = nullptr;
    throw CVdsException(hr, "IVdsProvider is not implemented.");
  }
}

CVdsProvider::~CVdsProvider() {
  FreeText(m_properties.pwszName);
  FreeText(m_properties.pwszVersion);
  Release(m_provider);
}

namespace {
// The base consumes a reference of its own.
IUnknown* Referenced(IVdsSwProvider* provider) {
  provider->AddRef();
  return provider;
}
}  // namespace

CVdsSoftwareProvider::CVdsSoftwareProvider(IVdsSwProvider* provider) try
    : CVdsProvider(Referenced(provider)), m_swProvider(provider) {
} catch (...) {
  provider->Release();
}

CVdsSoftwareProvider::~CVdsSoftwareProvider() { Release(m_swProvider); }

CVdsPack::CVdsPack(IVdsPack* pack) : m_pack(pack) {}

CVdsPack::~CVdsPack() {
  FreeText(m_properties.pwszName);
  Release(m_pack);
}

void EnumerateVdsObjects(IEnumVdsObject* objects, disk_list_t& disks) {
  Walk<CVdsDisk, IVdsDisk>(objects, kIVdsDisk, disks);
}

void EnumerateVdsObjects(IEnumVdsObject* objects, std::vector<std::shared_ptr<CVdsSoftwareProvider>>& providers) {
  Walk<CVdsSoftwareProvider, IVdsSwProvider>(objects, kIVdsSwProvider, providers);
}

void EnumerateVdsObjects(IEnumVdsObject* objects, std::vector<std::shared_ptr<CVdsPack>>& packs) {
  Walk<CVdsPack, IVdsPack>(objects, kIVdsPack, packs);
}

void MapDisksByDeviceNumber(const disk_list_t& disks, disk_map_t& map) {
  MapDisksByDeviceNumber(disks, map, &win::GetStorageDeviceNumber);
}

void MapDisksByDeviceNumber(const disk_list_t& disks, disk_map_t& map, const device_number_query_t& query) {
  for (const std::shared_ptr<CVdsDisk>& disk : disks) {
    const std::wstring name = disk->GetName();
    const std::string text = util::wstr_to_utf8_safe(name);
    std::uint32_t type = 0;
    std::uint32_t number = 0;
    if (!query(name, type, number)) {
      logging::core_logs::general.trace("[" + text + "] unable to get type");
      continue;
    }
    logging::core_logs::general.trace(util::str_format("[%1] type %2, number %3", text, type, number));
    if (type == kDeviceTypeDisk || type == kDeviceTypeVirtualDisk) map[number] = disk;
  }
}

CVdsService::CVdsService(IVdsService* service) : m_service(service) {}

CVdsService::CVdsService() {
  const HRESULT initialised = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (FAILED(initialised)) throw exc::com_exc_t("Cannot initialize COM runtime", initialised);
  m_comInitialised = true;
  IVdsServiceLoader* loader = nullptr;
  try {
    HRESULT hr =
        CoCreateInstance(kVdsLoaderClass, nullptr, CLSCTX_ALL, kIVdsServiceLoader, reinterpret_cast<void**>(&loader));
    if (FAILED(hr)) throw CVdsException(hr, "Failed to create instance of the VDS Loader.");
    hr = loader->LoadService(nullptr, &m_service);
    if (FAILED(hr)) throw CVdsException(hr, "Failed to load VDS service.");
    hr = m_service->WaitForServiceReady();
    if (FAILED(hr)) throw CVdsException(hr, "Failed to initialize VDS service.");
    loader->Release();
  } catch (...) {
    if (m_service != nullptr) m_service->Release();
    if (loader != nullptr) loader->Release();
    CoUninitialize();
    throw;
  }
}

CVdsService::~CVdsService() {
  Release(m_service);
  if (m_comInitialised) CoUninitialize();
}

std::vector<std::shared_ptr<CVdsSoftwareProvider>> CVdsService::QuerySoftwareProviders() {
  try {
    enum_holder_t providers;
    const HRESULT hr = m_service->QueryProviders(VDS_QUERY_SOFTWARE_PROVIDERS, &providers.objects);
    if (FAILED(hr) || providers.objects == nullptr) {
      throw CVdsException(Failure(hr), "Failed to retrieve an enumeration of the specified providers.");
    }
    std::vector<std::shared_ptr<CVdsSoftwareProvider>> list;
    EnumerateVdsObjects(providers.objects, list);
    return list;
  } catch (...) {
    logging::core_logs::general.trace("Failed to enumerate software providers.");
    throw;
  }
}

void CVdsService::EnumeratePhysicalDrives(disk_map_t& packDisks, disk_map_t& unallocatedDisks) {
  auto scope = logging::core_logs::general.trace_scope("Enumerating physical drives");
  {
    enum_holder_t disks;
    const HRESULT hr = m_service->QueryUnallocatedDisks(&disks.objects);
    if (FAILED(hr) || disks.objects == nullptr) {
      throw CVdsException(Failure(hr), "Failed to retrieve an enumeration of the unallocated disks.");
    }
    disk_list_t list;
    EnumerateVdsObjects(disks.objects, list);
    MapDisksByDeviceNumber(list, unallocatedDisks);
  }
  for (const std::shared_ptr<CVdsSoftwareProvider>& provider : QuerySoftwareProviders()) {
    enum_holder_t packs;
    HRESULT hr = provider->GetSwInterface()->QueryPacks(&packs.objects);
    if (FAILED(hr) || packs.objects == nullptr) {
      throw CVdsException(Failure(hr), "Failed to retrieve an enumeration of the pack objects.");
    }
    std::vector<std::shared_ptr<CVdsPack>> packList;
    EnumerateVdsObjects(packs.objects, packList);
    for (const std::shared_ptr<CVdsPack>& pack : packList) {
      enum_holder_t disks;
      hr = pack->GetInterface()->QueryDisks(&disks.objects);
      if (FAILED(hr) || disks.objects == nullptr) {
        throw CVdsException(Failure(hr), "Failed to retrieve an enumeration of the disk objects.");
      }
      disk_list_t list;
      EnumerateVdsObjects(disks.objects, list);
      MapDisksByDeviceNumber(list, packDisks);
    }
  }
  scope->finish_ok();
}

}  // namespace win::vds
