// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/util/registry.h"
#include "logging/options/options_source.h"

// The Windows build's settings source: typed values under the product's
// registry key, read through the registry interface of core.
namespace win {

// The typed reads over the product key; without an open key it holds nothing.
class reg_options_source_t : public options_source_t {
 public:
  explicit reg_options_source_t(std::shared_ptr<const reg_key_t> key);

  bool IsOpen() const { return m_key != nullptr; }

  bool TryGetBool(const std::string& key, bool& value) override;
  bool TryGetInt(const std::string& key, std::int32_t& value) override;
  bool TryGetDword(const std::string& key, std::uint32_t& value) override;
  bool TryGetQword(const std::string& key, std::uint64_t& value) override;
  bool TryGetString(const std::string& key, std::string& value) override;
  bool TryGetWString(const std::string& key, std::wstring& value) override;

 private:
  std::shared_ptr<const reg_key_t> m_key;
};

// Opens the settings location in the view; when that fails, logs the warning
// "Unable to open registry key with product options. Registry path: %1" with
// the failure and returns a source that is not open.
std::unique_ptr<reg_options_source_t> CreateOptionsSource(const registry_t& registry,
                                                          const std::wstring& settingsLocation,
                                                          reg_view_t view = reg_view_t::k64);

}  // namespace win
