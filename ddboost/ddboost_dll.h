// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <map>
#include <memory>
#include <string>

#include "core/util/process_env.h"
#include "ddboost/ddp_api.h"

// The DD Boost client library, bound at run time: found through the
// registry, loaded, and every function of its list resolved by name.
namespace ddboost {

// The library's file name in its folder.
inline constexpr wchar_t kDDBoostDllName[] = L"libDDBoost.dll";

// The folder of the library: the data-mover service's folder
// ("TransportSvcPath" in the registry) joined with x64 and ddboost.
std::wstring GetDDBoostDllDir();

// The loaded library and the addresses of its functions. The map is filled
// by the constructor and only read afterwards, by any thread, without a lock.
class CDDBoostDllLoader {
 public:
  // Loads the library of `folder` with that folder as the current one (the
  // previous one is back afterwards) and resolves all 85 functions; the
  // first one missing ends the load and frees the library again.
  explicit CDDBoostDllLoader(const std::wstring& folder);
  ~CDDBoostDllLoader();
  CDDBoostDllLoader(const CDDBoostDllLoader&) = delete;
  CDDBoostDllLoader& operator=(const CDDBoostDllLoader&) = delete;

  // The name's letter case does not matter. A name that was not resolved
  // throws "Function '%1' was not found in DDBoost Library.".
  void* GetFunction(const std::wstring& name) const;
  const std::wstring& GetPath() const { return m_path; }

 private:
  struct nocase_less_t {
    bool operator()(const std::wstring& a, const std::wstring& b) const;
  };

  std::wstring m_path;
  std::shared_ptr<win::win_dynamic_dll_t> m_module;
  std::map<std::wstring, void*, nocase_less_t> m_functions;
};

// A loader for the folder GetDDBoostDllDir names.
std::shared_ptr<CDDBoostDllLoader> CreateDDBoostDllLoader();

// What the rest of the client calls the library through. The three block
// calls are looked up once; every other one by name at each call.
class CDDBoostDllApi {
 public:
  explicit CDDBoostDllApi(std::shared_ptr<CDDBoostDllLoader> loader);

  template <class Function>
  Function Get(const std::wstring& name) const {
    return reinterpret_cast<Function>(m_loader->GetFunction(name));
  }
  const std::shared_ptr<CDDBoostDllLoader>& GetLoader() const { return m_loader; }

  ddp_write_fn Write() const { return m_write; }
  ddp_read_fn Read() const { return m_read; }
  ddp_synthesize_file_fn SynthesizeFile() const { return m_synthesize; }

  ddp_status_t GetActiveWriteStats(std::int32_t file, void* stats) const;

 private:
  std::shared_ptr<CDDBoostDllLoader> m_loader;
  ddp_write_fn m_write;
  ddp_read_fn m_read;
  ddp_synthesize_file_fn m_synthesize;
};

}  // namespace ddboost
