// SPDX-License-Identifier: GPL-3.0-or-later
#include "ddboost/ddboost_dll.h"

#include <algorithm>
#include <cwctype>
#include <optional>

#include "core/exc/exceptions.h"
#include "core/util/format.h"
#include "core/util/host_path_separator.h"
#include "core/util/path_text.h"
#include "core/util/registry.h"
#include "core/util/text_conv.h"
#include "ddboost/ddboost_options.h"
#include "logging/channels.h"
#include "logging/trace.h"

namespace ddboost {
namespace {

// Every function the library must export, in the order they are resolved.
constexpr const char* kFunctionNames[] = {
    "ddp_errstr", "ddp_get_version", "ddp_init", "ddp_shutdown", "ddp_instance_create", "ddp_instance_destroy",
    "ddp_log_init", "ddp_event_init", "ddp_exception_init", "ddp_connect_with_user_pwd", "ddp_disconnect",
    "ddp_create_storage_unit", "ddp_rename_storage_unit", "ddp_delete_storage_unit", "ddp_get_storage_units_list",
    "ddp_get_storage_unit_info", "ddp_get_stream_counts", "ddp_get_system_info", "ddp_ddos_compatible",
    "ddp_log_to_ddos", "ddp_open_file", "ddp_close_file", "ddp_read", "ddp_get_active_write_stats",
    "ddp_get_active_read_stats", "ddp_write", "ddp_access", "ddp_utime", "ddp_fchmod", "ddp_fstat", "ddp_fstat64",
    "ddp_stat", "ddp_stat64", "ddp_statfs", "ddp_fsync", "ddp_ftruncate", "ddp_unlink", "ddp_rename", "ddp_link",
    "ddp_mkdir", "ddp_rmdir", "ddp_rmdir_rf", "ddp_rmdir_rf_start", "ddp_rmdir_rf_status", "ddp_open_dir",
    "ddp_close_dir", "ddp_readdir", "ddp_rewinddir", "ddp_telldir", "ddp_seekdir", "ddp_comp_stat",
    "ddp_filecopy_start", "ddp_filecopy_stop", "ddp_filecopy_status", "ddp_get_filecopy_stats", "ddp_clone",
    "ddp_clone_start", "ddp_clone_status", "ddp_synthesize_file", "ddp_checksum_file", "ddp_checksum_alloc",
    "ddp_checksum_init", "ddp_checksum_update", "ddp_checksum_combine", "ddp_checksum_final", "ddp_checksum_free",
    "ddp_checksum_buf", "ddp_get_error_info", "ddp_snapshot_create", "ddp_snapshot_expire", "ddp_snapshot_rename",
    "ddp_snapshot_list", "ddp_get_dfc_server_name", "ddp_get_capability", "ddp_connect_with_config",
    "ddp_get_storage_unit_stream_counts", "ddp_reconnect_cancel", "ddp_get_token", "ddp_diff_start",
    "ddp_diff_status", "ddp_diff_stop", "ddp_set_params", "ddp_get_params", "ddp_set_retention_time",
    "ddp_get_ha_info"};
static_assert(std::size(kFunctionNames) == 85);

std::wstring JoinHostPath(const std::wstring& folder, const std::wstring& name) {
  return util::fs_join_path(folder, name, std::wstring(1, util::kHostPathSeparatorW));
}

}  // namespace

std::wstring GetDDBoostDllDir() {
  const auto key = win::GetProductRegistry().OpenKey(kDDBoostRegistryKey, win::reg_view_t::k32);
  const std::optional<std::wstring> folder = win::QueryString(*key, L"TransportSvcPath");
  if (!folder) {
    throw exc::runtime_exc_t(util::str_format_numbered("Registry value [%1] was not found under key [%2].",
                                                       "TransportSvcPath", util::wstr_to_utf8(kDDBoostRegistryKey)));
  }
  return JoinHostPath(JoinHostPath(*folder, L"x64"), L"ddboost");
}

bool CDDBoostDllLoader::nocase_less_t::operator()(const std::wstring& a, const std::wstring& b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](wchar_t x, wchar_t y) {
    return std::towlower(static_cast<std::wint_t>(x)) < std::towlower(static_cast<std::wint_t>(y));
  });
}

CDDBoostDllLoader::CDDBoostDllLoader(const std::wstring& folder) : m_path(JoinHostPath(folder, kDDBoostDllName)) {
  logging::trace_t scope(logging::channels::ddboost(),
                         util::str_format_numbered("Loading DDBoost Dll library from directory '%1'",
                                                   util::wstr_to_mbstr_safe(folder)));
  // The library finds the libraries it needs in its own folder.
  const win::current_directory_guard_t back(win::ChangeCurrentDirectory(folder));
  m_module = win::win_dynamic_dll_t::Load(util::wstr_to_mbstr(m_path));
  for (const char* name : kFunctionNames) {
    void* address = m_module->GetProcAddress(name);
    if (!address) {
      throw exc::runtime_exc_t(
          util::str_format_numbered("Failed to load function from DDBoost library. Function: [%1], Lib: [%2]", name,
                                    util::wstr_to_utf8_safe(m_path)));
    }
    m_functions.emplace(util::utf8_to_wstr(name), address);
  }
  scope.finish_quietly();
}

CDDBoostDllLoader::~CDDBoostDllLoader() {
  logging::channels::ddboost().info("Destroying DDBoost Dll library instance.");
  m_functions.clear();
}

void* CDDBoostDllLoader::GetFunction(const std::wstring& name) const {
  const auto found = m_functions.find(name);
  if (found == m_functions.end()) {
    throw exc::runtime_exc_t(util::str_format_numbered("Function '%1' was not found in DDBoost Library.",
                                                       util::wstr_to_mbstr_safe(name)));
  }
  return found->second;
}

std::shared_ptr<CDDBoostDllLoader> CreateDDBoostDllLoader() {
  return std::make_shared<CDDBoostDllLoader>(GetDDBoostDllDir());
}

CDDBoostDllApi::CDDBoostDllApi(std::shared_ptr<CDDBoostDllLoader> loader)
    : m_loader(std::move(loader)),
      m_write(Get<ddp_write_fn>(L"ddp_write")),
      m_read(Get<ddp_read_fn>(L"ddp_read")),
      m_synthesize(Get<ddp_synthesize_file_fn>(L"ddp_synthesize_file")) {}

ddp_status_t CDDBoostDllApi::GetActiveWriteStats(std::int32_t file, void* stats) const {
  return Get<ddp_get_active_write_stats_fn>(L"ddp_get_active_write_stats")(file, stats);
}

}  // namespace ddboost
