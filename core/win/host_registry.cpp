// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/win/host_registry.h"

#include <memory>

#include "core/exc/win_sys_exc.h"
#include "core/util/text_conv.h"
#include "core/win/win_reg_key.h"

namespace win {
namespace {

REGSAM ViewBit(reg_view_t view) { return view == reg_view_t::k32 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY; }

class host_registry_t : public registry_t {
 public:
  using registry_t::OpenKey;

  std::shared_ptr<reg_key_t> OpenKey(const std::wstring& path, reg_view_t view) const override {
    auto key = std::make_shared<win_reg_key_t>();
    const LONG status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ | ViewBit(view), &*key);
    if (status != ERROR_SUCCESS) {
      throw exc::win_sys_exc_t("Failed to open subkey. Path: [%1].", util::wstr_to_utf8_safe(path),
                               static_cast<std::int32_t>(status));
    }
    return key;
  }

  std::shared_ptr<reg_key_t> CreateKey(const std::wstring& path, reg_view_t view) override {
    if (view == reg_view_t::k64) return CreateLocalMachineKey(path);
    auto key = std::make_shared<win_reg_key_t>();
    const LONG status =
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_READ | KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_WOW64_32KEY, nullptr, &*key, nullptr);
    if (status != ERROR_SUCCESS) {
      throw exc::win_sys_exc_t("Failed to create subkey [%1].", util::wstr_to_utf8_safe(path),
                               static_cast<std::int32_t>(status));
    }
    return key;
  }
};

}  // namespace

registry_t& GetHostRegistry() {
  // Never destroyed: keys may be read by code that runs at exit.
  static host_registry_t* const registry = new host_registry_t();
  return *registry;
}

registry_t& GetProductRegistry() { return GetHostRegistry(); }

}  // namespace win
