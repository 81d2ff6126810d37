// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/win/win_reg_key.h"

namespace win {

// Settings under one key of the local machine, for the back-ends and
// platform code that keep their own. A reader without a key (the key is
// missing or could not be opened) holds no values: getters give their
// defaults and try-getters false. Failed reads are logged, never thrown,
// except by GetRequiredString.
class reg_options {
 public:
  // 64-bit view; a failed open logs the warning "Unable to open registry key
  // with product options. Registry path: %1" and gives an empty reader.
  static reg_options Open(const std::wstring& path);
  // The same in the 32-bit view.
  static reg_options Open32(const std::wstring& path);
  // Over a key the caller opened, which must not be empty.
  static reg_options FromKey(std::shared_ptr<win_reg_key_t> key);

  bool IsOpen() const { return m_key != nullptr; }

  std::string GetString(const std::string& name, const std::string& defaultValue) const;
  std::int32_t GetInt(const std::string& name, std::int32_t defaultValue) const;
  // A stored value other than 0 is true.
  bool GetBool(const std::string& name, bool defaultValue) const;
  std::uint32_t GetUint32(const std::string& name, std::uint32_t defaultValue) const;
  // Throws when the reader is empty or the value missing.
  std::wstring GetRequiredString(const std::wstring& name) const;

  // The out value is written only when the result is true.
  bool TryGetBool(const std::wstring& name, bool& value) const;
  bool TryGetDword(const std::wstring& name, std::uint32_t& value) const;
  bool TryGetQword(const std::wstring& name, std::uint64_t& value) const;
  // As UTF-8.
  bool TryGetString(const std::wstring& name, std::string& value) const;

 private:
  explicit reg_options(std::shared_ptr<win_reg_key_t> key) : m_key(std::move(key)) {}
  static reg_options OpenWith(const std::wstring& path, REGSAM access);

  std::shared_ptr<win_reg_key_t> m_key;
};

}  // namespace win
