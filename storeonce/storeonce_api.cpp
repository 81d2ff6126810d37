// SPDX-License-Identifier: GPL-3.0-or-later
#include "storeonce/storeonce_api.h"

#include "core/exc/exceptions.h"
#include "core/util/format.h"
#include "core/util/host_path_separator.h"
#include "core/util/path_text.h"
#include "core/util/process_env.h"
#include "core/util/text_conv.h"
#include "core/util/win_module.h"
#include "logging/channels.h"
#include "logging/trace.h"
#include "storeonce/storeonce_sdk.h"

namespace storeonce {

std::string DllVersionToString(const dll_version_t& version) {
  return util::str_format_numbered("%1.%2.%3.%4", util::to_str(version.major), util::to_str(version.minor),
                                   util::to_str(version.build), util::to_str(version.revision));
}

bool IsVersionBelow(const dll_version_t& version, const dll_version_t& minimum) {
  if (version.major != minimum.major) return version.major < minimum.major;
  if (version.minor != minimum.minor) return version.minor < minimum.minor;
  if (version.build != minimum.build) return version.build < minimum.build;
  return version.revision < minimum.revision;
}

CStoreOnceDllLoader::CStoreOnceDllLoader(const std::wstring& folder) {
  logging::trace_t scope(logging::channels::storeonce(),
                         util::str_format_numbered("Loading HP StoreOnce Dll library from directory [%1]",
                                                   util::wstr_to_utf8_safe(folder)));
  m_libraryPath =
      util::fs_join_path(folder, std::wstring(kStoreOnceLibraryName), std::wstring(1, util::kHostPathSeparatorW));

  win::fixed_file_info_t info;
  win::win_module_t::GetFileVersion(m_libraryPath, info);
  const dll_version_t version{static_cast<std::uint16_t>(info.fileVersionMS >> 16),
                              static_cast<std::uint16_t>(info.fileVersionMS & 0xFFFF),
                              static_cast<std::uint16_t>(info.fileVersionLS >> 16),
                              static_cast<std::uint16_t>(info.fileVersionLS & 0xFFFF)};
  if (IsVersionBelow(version, kMinimumDllVersion)) {
    throw exc::runtime_exc_t(util::str_format_numbered("StoreOnce Dll is too old. Expected version: [%1], Lib version: [%2]",
                                                       DllVersionToString(kMinimumDllVersion),
                                                       DllVersionToString(version)));
  }

  std::shared_ptr<win::win_dynamic_dll_t> module = win::LoadLibraryShared(util::wstr_to_mbstr(m_libraryPath));
  std::map<std::wstring, void*, no_case_less_t> functions;
  for (const char* name : kSdkFunctionNames) {
    void* address = module->GetProcAddress(name);
    if (address == nullptr) {
      throw exc::runtime_exc_t(util::str_format_numbered("Failed to load [%1] function from library. Path: [%2]",
                                                         std::string(name), util::wstr_to_utf8_safe(m_libraryPath)));
    }
    functions[util::utf8_to_wstr(name)] = address;
  }
  m_module = std::move(module);
  m_functions = std::move(functions);
  scope.finish_quietly();
}

CStoreOnceDllLoader::~CStoreOnceDllLoader() {
  try {
    logging::channels::storeonce().info("Destroying HP StoreOnce Dll library instance.");
  } catch (...) {
    // The library goes whatever the log does.
  }
  m_functions.clear();
}

void* CStoreOnceDllLoader::GetFunction(const std::wstring& name) const {
  const auto found = m_functions.find(name);
  if (found == m_functions.end()) {
    throw exc::runtime_exc_t(util::str_format_numbered("Function '%1' was not found in HPE StoreOnce Library.",
                                                       util::wstr_to_utf8_safe(name)));
  }
  return found->second;
}

std::shared_ptr<CStoreOnceApi> CStoreOnceApi::Create(const std::wstring& folder) {
  return std::make_shared<CStoreOnceApi>(std::make_shared<CStoreOnceDllLoader>(folder));
}

}  // namespace storeonce
