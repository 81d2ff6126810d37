// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "core/util/text_conv.h"
#include "logging/options/options.h"
#include "logging/options/options_source.h"

namespace testsupport {

// An options source over two maps, as a configuration file holding only these
// keys would read: a whole number answers every number read of its key (a
// flag read as not zero), a text the text reads. Any other key is absent, so
// a load keeps its value as it was.
class map_options_source_t : public options_source_t {
 public:
  using numbers_t = std::map<std::string, std::int64_t>;
  using texts_t = std::map<std::string, std::string>;

  explicit map_options_source_t(numbers_t numbers, texts_t texts = {})
      : m_numbers(std::move(numbers)), m_texts(std::move(texts)) {}

  bool TryGetBool(const std::string& key, bool& value) override {
    std::int64_t number = 0;
    if (!Number(key, number)) return false;
    value = number != 0;
    return true;
  }
  bool TryGetInt(const std::string& key, std::int32_t& value) override { return Number(key, value); }
  bool TryGetDword(const std::string& key, std::uint32_t& value) override { return Number(key, value); }
  bool TryGetQword(const std::string& key, std::uint64_t& value) override { return Number(key, value); }
  bool TryGetString(const std::string& key, std::string& value) override {
    const auto found = m_texts.find(key);
    if (found == m_texts.end()) return false;
    value = found->second;
    return true;
  }
  bool TryGetWString(const std::string& key, std::wstring& value) override {
    std::string text;
    if (!TryGetString(key, text)) return false;
    value = util::utf8_to_wstr(text);
    return true;
  }

 private:
  template <class T>
  bool Number(const std::string& key, T& value) const {
    const auto found = m_numbers.find(key);
    if (found == m_numbers.end()) return false;
    value = static_cast<T>(found->second);
    return true;
  }

  numbers_t m_numbers;
  texts_t m_texts;
};

// Any map of whole numbers by key, as the source's numbers.
template <class Number>
map_options_source_t::numbers_t option_numbers(const std::map<std::string, Number>& values) {
  return map_options_source_t::numbers_t(values.begin(), values.end());
}

// Loads these keys into the options object (the process's by default); every
// other key keeps its value.
inline void load_options(CAgentOptions& options, const map_options_source_t::numbers_t& numbers,
                         const map_options_source_t::texts_t& texts = {}) {
  options.Load([&](const std::wstring&) { return std::make_unique<map_options_source_t>(numbers, texts); });
}
inline void load_options(const map_options_source_t::numbers_t& numbers,
                         const map_options_source_t::texts_t& texts = {}) {
  load_options(CAgentOptions::Instance(), numbers, texts);
}

// Reloads the process's options with this one flag.
inline void load_bool_option(const std::string& key, bool value) { load_options({{key, value ? 1 : 0}}); }

// The process's options with these keys for the scope's life, then the keys
// at the values `after` gives them (their defaults, as the test names them).
class options_scope_t {
 public:
  options_scope_t(map_options_source_t::numbers_t numbers, map_options_source_t::numbers_t after)
      : m_after(std::move(after)) {
    load_options(numbers);
  }
  ~options_scope_t() { load_options(m_after); }
  options_scope_t(const options_scope_t&) = delete;
  options_scope_t& operator=(const options_scope_t&) = delete;

 private:
  map_options_source_t::numbers_t m_after;
};

}  // namespace testsupport
