// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "logging/options.h"
#include "logging/options_source.h"

namespace testsupport {

// An options source that holds one boolean option and nothing else.
class bool_option_source_t : public options_source_t {
 public:
  bool_option_source_t(std::string key, bool value) : m_key(std::move(key)), m_value(value) {}
  bool TryGetBool(const std::string& key, bool& value) override {
    if (key != m_key) return false;
    value = m_value;
    return true;
  }
  bool TryGetInt(const std::string&, std::int32_t&) override { return false; }
  bool TryGetDword(const std::string&, std::uint32_t&) override { return false; }
  bool TryGetQword(const std::string&, std::uint64_t&) override { return false; }
  bool TryGetString(const std::string&, std::string&) override { return false; }
  bool TryGetWString(const std::string&, std::wstring&) override { return false; }

 private:
  std::string m_key;
  bool m_value;
};

// Reloads the process's options from a source that holds only this option.
inline void load_bool_option(const std::string& key, bool value) {
  CAgentOptions::Instance().Load(
      [&](const std::wstring&) { return std::make_unique<bool_option_source_t>(key, value); });
}

}  // namespace testsupport
