// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "logging/options.h"
#include "logging/options_source.h"

namespace disklib::hook::test {

// The options the start-up adaptations read, booleans as 0 or 1.
class options_t : public options_source_t {
 public:
  explicit options_t(std::map<std::string, std::int64_t> values) : m_values(std::move(values)) {}
  bool TryGetBool(const std::string& key, bool& value) override { return Get(key, value); }
  bool TryGetInt(const std::string& key, std::int32_t& value) override { return Get(key, value); }
  bool TryGetDword(const std::string& key, std::uint32_t& value) override { return Get(key, value); }
  bool TryGetQword(const std::string&, std::uint64_t&) override { return false; }
  bool TryGetString(const std::string&, std::string&) override { return false; }
  bool TryGetWString(const std::string&, std::wstring&) override { return false; }

 private:
  template <class T>
  bool Get(const std::string& key, T& value) {
    const auto found = m_values.find(key);
    if (found == m_values.end()) return false;
    value = static_cast<T>(found->second);
    return true;
  }
  std::map<std::string, std::int64_t> m_values;
};

// A load sets only the keys its source holds: every key the adaptations
// read gets its default unless the test names it, so no test's values leak.
inline void LoadOptions(const std::map<std::string, std::int64_t>& values) {
  std::map<std::string, std::int64_t> all = {
      {"VddkAioPatchEnabled", 0},      {"VddkAsyncNfcBlocked", 0},
      {"VddkVmSearchPatch", 1},        {"VddkNonUniqueUuidPatch", 0},
      {"WorkaroundPollDefaultCallbackWorkCrash", 1}, {"VddkLibCurlDnsInitMethod", 1},
      {"WaitForMultipleObjectsTimeoutSec", 0},       {"VDLOpenTimeoutSec", 1800},
  };
  for (const auto& [key, value] : values) all[key] = value;
  CAgentOptions::Instance().Load([&](const std::wstring&) { return std::make_unique<options_t>(all); });
}

}  // namespace disklib::hook::test
