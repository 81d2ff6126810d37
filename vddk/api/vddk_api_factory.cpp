// SPDX-License-Identifier: GPL-3.0-or-later
#include "vddk/api/vddk_api_factory.h"

#include <functional>

#include "core/exc/exceptions.h"
#include "core/util/path_text.h"
#include "core/util/text_conv.h"
#include "core/util/win_module.h"
#include "logging/options/options.h"
#include "vddk/api/impl/hooked_vddk_api.h"
#include "vddk/api/impl/mta_vddk_apartment.h"
#include "vddk/api/impl/vddk_lib.h"

namespace disklib::vddk::api {

namespace {

using binding_creator_t = std::shared_ptr<IVddkApi> (*)(const std::wstring&, const std::wstring&,
                                                        const std::wstring&, bool);

// One row per release the program has a binding for.
struct release_row_t {
  std::uint32_t major;
  std::uint32_t minor;
  binding_creator_t create;
};

constexpr release_row_t kReleases[] = {
    {5, 0, &impl::CreateVddkLib50}, {5, 5, &impl::CreateVddkLib55}, {6, 0, &impl::CreateVddkLib60},
    {6, 5, &impl::CreateVddkLib65}, {6, 7, &impl::CreateVddkLib67},
};

constexpr wchar_t kLibraryFile[] = L"vixDiskLib.dll";
constexpr wchar_t kFolderConfigFile[] = L"vmc_config.ini";

}  // namespace

std::shared_ptr<IVddkApi> CVddkApiFactory::CreateApi(bool use_folder_config) const {
  const CAgentOptions& options = CAgentOptions::Instance();
  std::wstring configPath = util::utf8_to_wstr(options.GetVddkConfigPath());
  const std::int32_t timeoutSec = options.GetVddkOpTimeoutSec();
  const std::wstring folder = util::fs_join_path(
      win::GetExecutableFolderW(), L"vddk_" + std::to_wstring(m_major) + L"_" + std::to_wstring(m_minor));
  const std::wstring libraryFile = util::fs_join_path(folder, kLibraryFile);
  if (use_folder_config) configPath = util::fs_join_path(folder, kFolderConfigFile);

  binding_creator_t create = nullptr;
  for (const release_row_t& row : kReleases) {
    if (row.major == m_major && row.minor == m_minor) create = row.create;
  }
  if (!create) {
    throw exc::runtime_exc_t("Unsupported VDDK version: %1.%2", util::to_str(m_major), util::to_str(m_minor));
  }
  // The library is loaded, used and shut down on the apartment's worker only.
  // The process is adapted to the library before the binding loads it, on
  // the same worker.
  const impl::vddk_api_creator_t creator =
      impl::AdaptCreatorToProcess(std::bind(create, folder, libraryFile, configPath, false), folder);
  return std::make_shared<impl::CMtaVddkApartment>(creator, timeoutSec);
}

}  // namespace disklib::vddk::api
