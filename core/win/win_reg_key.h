// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/util/registry.h"
#include "core/win/windows_api.h"

// Keys of the host registry. win_reg_key_t is the registry interface of
// core over one open key, so everything written against reg_key_t (the
// options source, the typed queries) reads the host registry through it.
namespace win {

// Access masks the keys are opened with.
inline constexpr REGSAM kKeyReadWrite64 = KEY_READ | KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_WOW64_64KEY;
inline constexpr REGSAM kKeyRead32 = KEY_READ | KEY_WOW64_32KEY;
inline constexpr REGSAM kKeyRead64 = KEY_READ | KEY_WOW64_64KEY;
static_assert(kKeyReadWrite64 == 0x2011F && kKeyRead32 == 0x20219 && kKeyRead64 == 0x20119);

// One open key, closed with the object. Reads through narrow value names
// take them as UTF-8. Not locked: one thread at a time uses an object.
class win_reg_key_t : public reg_key_t {
 public:
  win_reg_key_t() = default;
  explicit win_reg_key_t(HKEY key) : m_key(key) {}
  // A close that fails is ignored.
  ~win_reg_key_t() override;
  win_reg_key_t(const win_reg_key_t&) = delete;
  win_reg_key_t& operator=(const win_reg_key_t&) = delete;

  // The handle's address for a call that opens the key; throws when the
  // object already holds a key, which stays open.
  HKEY* operator&();
  HKEY get() const { return m_key; }

  // False when the value or the key path is missing (status 2 or 3); any
  // other failure throws. Every failure gains the line "Cannot retrieve a
  // registry value. Value name: [%1].".
  bool TryGetString(const std::string& name, std::string& value) const;
  bool TryGetString(const std::wstring& name, std::wstring& value) const;
  bool TryGetDword(const std::string& name, std::uint32_t& value) const;
  bool TryGetDword(const std::wstring& name, std::uint32_t& value) const;
  bool TryGetQword(const std::wstring& name, std::uint64_t& value) const;
  // The value must exist.
  std::string GetString(const std::string& name) const;
  std::wstring GetString(const std::wstring& name) const;
  std::uint32_t GetDword(const std::string& name) const;

  // Empty when the subkey is missing.
  std::shared_ptr<win_reg_key_t> OpenSubKey(const std::wstring& path) const;
  // Created when missing.
  std::shared_ptr<win_reg_key_t> CreateSubKey(const std::wstring& path) const;
  void SetDword(const std::string& name, std::uint32_t value);

  // reg_key_t: the value of any type, empty when missing (status 2 or 3).
  std::optional<reg_value_t> QueryValue(const std::wstring& name) const override;
  void SetDword(const std::wstring& name, std::uint32_t value) override;

 private:
  // Empty only for a missing value in the try-form; the required form
  // throws for every failed status.
  std::optional<reg_value_t> Query(const std::wstring& name, bool required) const;
  HKEY Handle() const;

  HKEY m_key = nullptr;
};

// Keys under HKEY_LOCAL_MACHINE, paths in wide text.
// The key in the 32-bit view, for reading; any failure throws.
std::shared_ptr<win_reg_key_t> OpenLocalMachineKey32(const std::wstring& path);
// Empty when the key or a part of its path is missing; any other failure throws.
std::shared_ptr<win_reg_key_t> TryOpenLocalMachineKey(const std::wstring& path, REGSAM access);
// Opened, or created when missing, for reading and writing in the 64-bit view.
std::shared_ptr<win_reg_key_t> CreateLocalMachineKey(const std::wstring& path);

}  // namespace win
