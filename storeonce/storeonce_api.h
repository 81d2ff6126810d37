// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "core/util/str_helpers.h"

namespace win {
class win_dynamic_dll_t;
}

// The only door to the Catalyst client library: the loader resolves all of
// its functions once, and every StoreOnce class looks them up by name
// through a CStoreOnceApi it holds, which keeps the library loaded. After
// the load the table is only read: any thread may look up without a lock.
namespace storeonce {

inline constexpr wchar_t kStoreOnceLibraryName[] = L"libHpStoreOnce.dll";

// The file version's four numbers, major first.
struct dll_version_t {
  std::uint16_t major = 0;
  std::uint16_t minor = 0;
  std::uint16_t build = 0;
  std::uint16_t revision = 0;
};
inline constexpr dll_version_t kMinimumDllVersion{24, 0, 0, 0};

// "%1.%2.%3.%4".
std::string DllVersionToString(const dll_version_t& version);
bool IsVersionBelow(const dll_version_t& version, const dll_version_t& minimum);

class CStoreOnceDllLoader {
 public:
  // Refuses a library older than kMinimumDllVersion before loading it, and
  // one lacking any of the SDK's names, even those nothing calls.
  explicit CStoreOnceDllLoader(const std::wstring& folder);
  ~CStoreOnceDllLoader();
  CStoreOnceDllLoader(const CStoreOnceDllLoader&) = delete;
  CStoreOnceDllLoader& operator=(const CStoreOnceDllLoader&) = delete;

  // Letter case aside; "Function '%1' was not found in HPE StoreOnce Library."
  void* GetFunction(const std::wstring& name) const;
  const std::wstring& GetLibraryPath() const { return m_libraryPath; }

 private:
  struct no_case_less_t {
    bool operator()(const std::wstring& a, const std::wstring& b) const {
      return util::wstr_to_lower(a) < util::wstr_to_lower(b);
    }
  };

  std::wstring m_libraryPath;
  std::shared_ptr<win::win_dynamic_dll_t> m_module;
  std::map<std::wstring, void*, no_case_less_t> m_functions;
};

class CStoreOnceApi {
 public:
  // The loader's failures pass through unchanged.
  static std::shared_ptr<CStoreOnceApi> Create(const std::wstring& folder);
  explicit CStoreOnceApi(std::shared_ptr<CStoreOnceDllLoader> loader) : m_loader(std::move(loader)) {}

  void* GetFunction(const std::wstring& name) const { return m_loader->GetFunction(name); }
  // The address cast to the SDK signature of the name (storeonce_sdk.h).
  template <class Function>
  Function Get(const wchar_t* name) const {
    return reinterpret_cast<Function>(GetFunction(name));
  }

 private:
  std::shared_ptr<CStoreOnceDllLoader> m_loader;
};

}  // namespace storeonce
